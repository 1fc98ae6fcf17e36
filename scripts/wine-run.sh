#!/usr/bin/env bash
# Runs a Windows test program under Wine in the project's own prefix (made by scripts/wine-prefix.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${ORVIK_WINEPREFIX:-$here/build/wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Returns at once when the prefix is up to date.
"$here/scripts/wine-prefix.sh" >/dev/null
exec wine "$@"
