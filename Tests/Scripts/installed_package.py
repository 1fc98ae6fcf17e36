#!/usr/bin/env python3
"""Installs the Windows build as a user receives it and runs what it installed, from that folder.

usage: installed_package.py CMAKE BUILD_DIR PACKAGE_DIR RUNNER LIBRARY_CHECK

`cmake --install BUILD_DIR --prefix PACKAGE_DIR --strip` must leave exactly the three deliverables there,
without debug information; both programs answer --help under the Wine RUNNER and LIBRARY_CHECK loads the
installed library and finds its exports."""
import os
import shutil
import subprocess
import sys

DELIVERABLES = ["OrvikConnection.exe", "OrvikNativeMidi.dll", "OrvikWindowsProbe.exe"]
USAGE_HEADS = {"OrvikConnection.exe": b"OrvikConnection \xe2\x80\x94 ", "OrvikWindowsProbe.exe": b"OrvikWindowsProbe \xe2\x80\x94 "}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def main():
    cmake, build, package, runner, library_check = sys.argv[1:6]
    shutil.rmtree(package, ignore_errors=True)
    result = subprocess.run([cmake, "--install", build, "--prefix", package, "--strip"],
                            capture_output=True, timeout=120)
    check(result.returncode == 0, f"install: exit {result.returncode}, {result.stderr!r}")
    installed = sorted(os.path.relpath(os.path.join(folder, name), package)
                       for folder, _, names in os.walk(package) for name in names)
    check(installed == DELIVERABLES, f"installed {installed}, expected {DELIVERABLES}")

    for name in DELIVERABLES:
        path = os.path.join(package, name)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as file:
            content = file.read()
        check(content[:2] == b"MZ", f"{name}: not a Windows program")
        # Stripping removes the DWARF sections, whose long names live in the string table.
        check(b".debug_info" not in content, f"{name}: still carries debug information")

    for name, head in USAGE_HEADS.items():
        path = os.path.join(package, name)
        result = subprocess.run([runner, path, "--help"], capture_output=True, timeout=60)
        check(result.returncode == 0, f"{name} --help: exit {result.returncode}, {result.stderr!r}")
        check(result.stdout.startswith(head), f"{name} --help: {result.stdout[:80]!r}")

    library = os.path.join(package, "OrvikNativeMidi.dll")
    result = subprocess.run([runner, library_check, library], capture_output=True, timeout=60)
    check(result.returncode == 0, f"library check: exit {result.returncode}, {result.stdout!r} {result.stderr!r}")

    if failures:
        sys.exit(1)
    print("installed package: ok")


if __name__ == "__main__":
    main()
