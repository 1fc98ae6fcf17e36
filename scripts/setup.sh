#!/usr/bin/env bash
# Installs every Debian package the two builds and their tests need, when missing. Uses sudo only when
# not running as root. Nothing is downloaded from anywhere but Debian's package archive.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang lld libclang-rt-14-dev python3 bzip2
    googletest libbenchmark-dev
    nlohmann-json3-dev libicu-dev libexpat1-dev libplist-utils unicode-data
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    wine64 wine
    liblo-tools liblo-dev
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi

run() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
echo "setup: installing ${missing[*]}"
run apt-get update -qq
run env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
echo "setup: done"
