#!/usr/bin/env python3
"""Runs the real probe binary: the usage text, every option error with its exit status, and the modes
against a machine without MIDI ports or Cubase windows (Wine's WinMM and window inventory, or an empty
Linux stand-in folder), with no setup helper beside the program.

usage: probe_command_line.py RUNNER PROBE WORKDIR   (RUNNER is the Wine runner on the Windows build, or "")"""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys

USAGE = (
    "OrvikWindowsProbe \u2014 Windows/Cubase diagnostic prototype\n"
    "  --ports                            Enumerate WinMM MIDI ports\n"
    "  --windows [--uia]                   Inspect visible Cubase windows (read-only)\n"
    "  --watch-windows [--seconds 30]      Log changed window evidence, no UIA calls\n"
    "  --capture [--seconds 30] [--raw]    Bind script and receive scoped captures\n"
    "  --note 60 [--channel 1] [--velocity 64]  Play one 250 ms test note\n"
    "  --help\n"
    "\n"
    "Create loopback ports named exactly:\n"
    "  Quill-Weave Orvik Commands / Quill-Weave Orvik Feedback / Quill-Weave MIDI\n"
    "Stop the production Orvik app before --capture: binding changes script scope.\n"
    "Capture reports are transport evidence, not verified project associations.\n"
    "No automatic output or track selection is implemented. --note is explicit only.")

SECONDS = "--seconds requires an integer in 1...300"
NOTE = "--note requires 0...127"
CHANNEL = "--channel requires an integer in 1...16"
VELOCITY = "--velocity requires an integer in 1...127"

# Arguments and the failure text after "OrvikWindowsProbe: "; each ends the run with status 1.
OPTION_ERRORS = [
    (["--help", "--ports"], USAGE),
    (["--ports", "--help"], "Unknown option --help"),
    (["--bogus"], USAGE),
    (["--Ports"], USAGE),
    (["ports"], USAGE),
    (["--ports", "extra"], "Unknown option extra"),
    (["--ports", "--uia"], "Unknown option --uia"),
    (["--windows", "--seconds", "5"], "Unknown option --seconds"),
    (["--windows", "--uia", "--uia"], "Duplicate option --uia"),
    (["--watch-windows", "--uia"], "Unknown option --uia"),
    (["--watch-windows", "--seconds"], "Missing value for --seconds"),
    (["--watch-windows", "--seconds", "0"], SECONDS),
    (["--watch-windows", "--seconds", "301"], SECONDS),
    (["--watch-windows", "--seconds", "5x"], SECONDS),
    (["--watch-windows", "--seconds", " 5"], SECONDS),
    (["--watch-windows", "--seconds", "+"], SECONDS),
    (["--watch-windows", "--seconds", ""], SECONDS),
    (["--watch-windows", "--seconds", "99999999999999999999"], SECONDS),
    (["--watch-windows", "--seconds", "-18446744073709551615"], SECONDS),
    (["--capture", "--seconds", "--raw"], SECONDS),
    (["--capture", "--seconds", "5", "--seconds", "6"], "Duplicate option --seconds"),
    (["--capture", "--raw", "--raw"], "Duplicate option --raw"),
    (["--capture", "--bogus", "--bogus"], "Unknown option --bogus"),
    (["--capture", "--uia"], "Unknown option --uia"),
    (["--note"], NOTE),
    (["--note", "128"], NOTE),
    (["--note", "-1"], NOTE),
    (["--note", "sixty"], NOTE),
    (["--note", "--channel", "1"], NOTE),
    (["--note", "60", "--channel", "17"], CHANNEL),
    (["--note", "60", "--channel", "0"], CHANNEL),
    (["--note", "60", "--velocity", "0"], VELOCITY),
    (["--note", "60", "--velocity", "128"], VELOCITY),
    (["--note", "60", "--channel"], "Missing value for --channel"),
    (["--note", "60", "61"], "Unknown option 61"),
    (["--note", "60", "--velocity", "9", "--velocity", "9"], "Duplicate option --velocity"),
    (["--note", "60", "--raw"], "Unknown option --raw"),
]

HELPER_MISSING = "Native MIDI setup helper is unavailable; run Orvik Setup again."

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)


class Probe:
    def __init__(self, runner, path, environment):
        self.runner, self.path, self.environment = runner, path, environment

    def run(self, *args):
        command = ([self.runner] if self.runner else []) + [self.path, *args]
        return subprocess.run(command, capture_output=True, timeout=120, env=self.environment)


def usage(probe):
    expected = USAGE.encode("utf-8")
    check(len(expected) == 786, f"usage text is {len(expected)} bytes")
    for args in ([], ["--help"]):
        result = probe.run(*args)
        check(result.returncode == 0, f"{args}: exit {result.returncode}")
        check(result.stdout == expected + b"\n", f"{args}: usage differs: {result.stdout!r}")
        check(result.stderr == b"", f"{args}: stderr {result.stderr!r}")


def option_errors(probe):
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda row: probe.run(*row[0]), OPTION_ERRORS))
    for (args, text), result in zip(OPTION_ERRORS, results):
        expected = ("OrvikWindowsProbe: " + text + "\n").encode("utf-8")
        check(result.returncode == 1, f"{args}: exit {result.returncode}")
        check(result.stderr == expected, f"{args}: stderr {result.stderr!r}")
        check(result.stdout == b"", f"{args}: stdout {result.stdout!r}")


def event_lines(result, args):
    """The run's event lines, each checked to be compact JSON with sorted keys."""
    events = []
    for line in result.stdout.decode("utf-8").split("\n")[:-1]:
        event = json.loads(line)
        check(line == json.dumps(event, sort_keys=True, separators=(",", ":"), ensure_ascii=False),
              f"{args}: not the compact sorted form: {line}")
        events.append(event)
    check(result.stdout.endswith(b"\n"), f"{args}: output {result.stdout!r}")
    return events


def without_ports_or_windows(probe):
    result = probe.run("--ports")
    check((result.returncode, result.stdout, result.stderr) == (0, b"[]\n", b""), f"--ports: {result}")

    for args, status in ((["--windows"], "not-requested"), (["--windows", "--uia"], "unavailable:-2147221164"),
                         (["--watch-windows", "--seconds", "+1"], "not-requested")):
        result = probe.run(*args)
        check(result.returncode == 0 and result.stderr == b"", f"{args}: {result}")
        events = event_lines(result, args)
        # The inventory is written once, and again only when it changes: under Wine every program shares one
        # desktop, so another test's window may take the foreground while the watch runs.
        check(len(events) == 1 or (args[0] == "--watch-windows" and len(events) >= 1), f"{args}: {len(events)} events")
        for earlier, later in zip(events, events[1:]):
            check(earlier.get("snapshot") != later.get("snapshot"), f"{args}: an unchanged inventory written again")
        for event in events:
            check(event.get("event") == "window-evidence", f"{args}: {event}")
            snapshot = event.get("snapshot", {})
            check(sorted(snapshot) == ["foregroundHandle", "truncated", "uiaStatus", "windows"], f"{args}: {snapshot}")
            check(snapshot.get("uiaStatus") == status and snapshot.get("truncated") is False and
                  snapshot.get("windows") == [], f"{args}: {snapshot}")
            check(event.get("assessment") == {"status": "no-accessible-cubase-windows", "permitsAutomaticOutput": False},
                  f"{args}: {event.get('assessment')}")

    # The MIDI modes need the setup helper beside the program; here there is none.
    for args in (["--capture", "--seconds", "1"], ["--note", "60"]):
        result = probe.run(*args)
        check(result.returncode == 1, f"{args}: exit {result.returncode}")
        check(result.stdout == b"", f"{args}: stdout {result.stdout!r}")
        check(result.stderr == ("OrvikWindowsProbe: " + HELPER_MISSING + "\n").encode(), f"{args}: {result.stderr!r}")


def main():
    runner, path, work = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    probe = Probe(runner, path, dict(os.environ, ORVIK_STANDIN_DIR=work))
    usage(probe)
    option_errors(probe)
    without_ports_or_windows(probe)
    if failures:
        sys.exit(1)
    print("probe command line: ok")


if __name__ == "__main__":
    main()
