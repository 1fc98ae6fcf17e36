#!/usr/bin/env bash
# Runs a Windows test program under Wine in the project's own prefix (made by scripts/wine-prefix.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${ORVIK_WINEPREFIX:-$here/build/wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Returns at once when the prefix is up to date.
"$here/scripts/wine-prefix.sh" >/dev/null
# Now and then Wine's own client writes "wine client error:..." to the standard error of a program that is
# ending (a race inside Wine at process exit, seen in single-threaded test programs as well): the line is
# Wine's, not the program's, and is left out so that a check of what the program wrote sees only that.
exec wine "$@" 2> >(grep -a --line-buffered -v '^wine client error:' >&2)
