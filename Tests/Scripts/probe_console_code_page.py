#!/usr/bin/env python3
"""Runs the real Windows probe on a console and checks that the console has its own output code page
again when the probe has ended: after a run that completed, one that failed, one whose output went to a
file (only standard error on the console) and one ended by Ctrl-C. Wine gives a program a console only on a
terminal, so each run is made on one of its own (util-linux `script`), through a witness program that sets
the code page 850 first, watches it and starts the probe (Tests/Support/ConsoleCodePageWitness.cpp).

usage: probe_console_code_page.py RUNNER WITNESS PROBE WORKDIR   (exit status 77: skipped)"""
import json
import os
import shlex
import shutil
import subprocess
import sys

SKIPPED = 77
WITNESS_CODE_PAGE = 850

# Name, witness mode, probe arguments, exit status. Each run lasts long enough for the witness to see the
# console show UTF-8, so that a probe that never set it cannot pass.
RUNS = [
    ("a watch that completes", "console", ["--watch-windows", "--seconds", "1"], 0),
    ("a capture that fails without MIDI ports", "console", ["--capture", "--seconds", "1"], 1),
    ("a watch whose output goes to a file", "errors-only", ["--watch-windows", "--seconds", "1"], 0),
    ("a watch ended by Ctrl-C", "ctrl-c", ["--watch-windows", "--seconds", "300"], None),
]


def main():
    runner, witness, probe, work = sys.argv[1:5]
    if shutil.which("script") is None:
        print("SKIPPED: util-linux script, which gives Wine a terminal and so a console, is not installed")
        sys.exit(SKIPPED)
    os.makedirs(work, exist_ok=True)
    failures = []
    for name, mode, arguments, status in RUNS:
        result_path = os.path.join(work, "result.json")
        if os.path.exists(result_path):
            os.remove(result_path)
        command = ([runner] if runner else []) + [witness, result_path, mode, probe, *arguments]
        terminal = subprocess.run(["script", "-qec", shlex.join(command), "/dev/null"],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=180)
        if terminal.returncode == 4:
            print("SKIPPED: the witness found no console on the terminal")
            sys.exit(SKIPPED)
        if terminal.returncode != 0 or not os.path.exists(result_path):
            failures.append(f"{name}: the witness failed with status {terminal.returncode}: "
                            f"{terminal.stdout.decode(errors='replace')}")
            continue
        with open(result_path) as result_file:
            result = json.load(result_file)
        print(f"{name}: {result}")
        if not result["ended"]:
            failures.append(f"{name}: the probe did not end")
        if status is not None and result["exit"] != status:
            failures.append(f"{name}: exit status {result['exit']}, expected {status}")
        if not result["sawUtf8"]:
            failures.append(f"{name}: the console never showed UTF-8 while the probe ran")
        if result["after"] != WITNESS_CODE_PAGE:
            failures.append(f"{name}: the console was left at code page {result['after']}, "
                            f"not its own {WITNESS_CODE_PAGE}")
    for failure in failures:
        print("FAIL: " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
