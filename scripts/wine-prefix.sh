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
# Every step is idempotent; now and then Wine loses a program as it ends (see wine-run.sh), so a setup in
# which a step failed is made again before giving up.
setup() {
    wineboot --init >/dev/null 2>&1 || true
    local version='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
    local step
    for step in "HKCU\Software\Wine\Drivers|Graphics|REG_SZ|null" "HKCU\Software\Wine\Drivers|Audio|REG_SZ|" \
        "$version|CurrentVersion|REG_SZ|10.0" "$version|CurrentBuild|REG_SZ|26200" \
        "$version|CurrentBuildNumber|REG_SZ|26200" "$version|CurrentMajorVersionNumber|REG_DWORD|10" \
        "$version|CurrentMinorVersionNumber|REG_DWORD|0" \
        "HKCU\Software\Wine\AppDefaults\NativeMidiLibraryTest.exe|Version|REG_SZ|win10"; do
        IFS='|' read -r key name type data <<<"$step"
        if ! wine reg add "$key" /v "$name" /t "$type" /d "$data" /f >/dev/null 2>&1; then
            echo "wine-prefix: setting $name failed" >&2
            return 1
        fi
    done
    wine reg delete "$version" /v CSDVersion /f >/dev/null 2>&1 || true
    wineserver -w || true
}
for attempt in 1 2 3; do
    if setup; then
        echo "$revision" > "$WINEPREFIX/.orvik-ready"
        echo "Wine prefix ready: $WINEPREFIX"
        exit 0
    fi
done
echo "wine-prefix: could not set up $WINEPREFIX" >&2
exit 1
