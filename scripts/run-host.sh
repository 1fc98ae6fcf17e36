#!/usr/bin/env bash
# Sets up a fresh machine, builds the host and runs it: scripts/run-host.sh [host options]
# (default: --listen). On Linux the host runs on the native layer's stand-in (see README): UDP is
# real, DNS-SD and the MIDI ports are emulated under ORVIK_STANDIN_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
cmake --preset linux >/dev/null
# The host copy that sits beside the stand-in setup helper, so "--midi" finds its loopback ports.
cmake --build --preset linux --target HostMidiProgram >&2
if [ $# -eq 0 ]; then set -- --listen; fi
exec build/linux/Tests/host-midi/OrvikConnection "$@"
