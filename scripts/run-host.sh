#!/usr/bin/env bash
# Sets up a fresh machine, builds the host and runs it: scripts/run-host.sh [host options]
# (default: --listen). On Linux the host runs on the native layer's stand-in (see README): UDP is
# real, DNS-SD and the MIDI ports are emulated under ORVIK_STANDIN_DIR.
# The host is the optimised build (preset "release"): the sanitizer build that the tests use starts a
# long note run ten times later and keeps less steady time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
cmake --preset release >/dev/null
# The host copy that sits beside the stand-in setup helper, so "--midi" finds its loopback ports.
cmake --build --preset release --target HostMidiProgram >&2
if [ $# -eq 0 ]; then set -- --listen; fi
exec build/release/Tests/host-midi/OrvikConnection "$@"
