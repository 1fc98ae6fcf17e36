#!/usr/bin/env bash
# Creates the Wine prefix the Windows tests run in: no display driver (window enumeration still
# works with the null driver), no audio driver, no Mono or Gecko prompts, and the product's Windows:
# Windows 11 25H2 (10.0, build 26200), which Wine's version names do not reach, so it is set where Wine
# reads a version that no name sets. NativeMidiLibraryTest.exe alone runs on Windows 10 (Wine's
# "win10") to see the port setup library refuse an older Windows.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${ORVIK_WINEPREFIX:-$here/build/wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$WINEPREFIX")"
lock="$WINEPREFIX.lock"
exec 9>"$lock"
flock 9
# The marker holds the prefix's revision; an older prefix is brought up to date.
revision=2
if [ -f "$WINEPREFIX/.orvik-ready" ] && [ "$(cat "$WINEPREFIX/.orvik-ready")" = "$revision" ]; then
    exit 0
fi
wineboot --init >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f >/dev/null 2>&1
version='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
wine reg add "$version" /v CurrentVersion /d 10.0 /f >/dev/null 2>&1
wine reg add "$version" /v CurrentBuild /d 26200 /f >/dev/null 2>&1
wine reg add "$version" /v CurrentBuildNumber /d 26200 /f >/dev/null 2>&1
wine reg add "$version" /v CurrentMajorVersionNumber /t REG_DWORD /d 10 /f >/dev/null 2>&1
wine reg add "$version" /v CurrentMinorVersionNumber /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine reg delete "$version" /v CSDVersion /f >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine\AppDefaults\NativeMidiLibraryTest.exe' /v Version /d win10 /f >/dev/null 2>&1
wineserver -w || true
echo "$revision" > "$WINEPREFIX/.orvik-ready"
echo "Wine prefix ready: $WINEPREFIX"
