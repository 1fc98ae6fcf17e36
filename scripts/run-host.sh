#!/usr/bin/env bash
# Sets up a fresh machine, builds the host and runs it: scripts/run-host.sh [host options]
# (default: --listen). On Linux the host runs on the native layer's stand-in (see README).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
cmake --preset linux >/dev/null
cmake --build --preset linux --target OrvikConnection >&2
if [ $# -eq 0 ]; then set -- --listen; fi
exec build/linux/Sources/OrvikConnection "$@"
