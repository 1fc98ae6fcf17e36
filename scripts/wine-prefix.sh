#!/usr/bin/env bash
# Creates the Wine prefix the Windows tests run in: no display driver (window enumeration still
# works with the null driver), no audio driver, no Mono or Gecko prompts.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${ORVIK_WINEPREFIX:-$here/build/wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$WINEPREFIX")"
lock="$WINEPREFIX.lock"
exec 9>"$lock"
flock 9
if [ -f "$WINEPREFIX/.orvik-ready" ]; then
    exit 0
fi
wineboot --init >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f >/dev/null 2>&1
wineserver -w || true
touch "$WINEPREFIX/.orvik-ready"
echo "Wine prefix ready: $WINEPREFIX"
