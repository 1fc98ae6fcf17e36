#!/usr/bin/env python3
"""Runs the real host binary: the self test, and the usage text.

usage: host_command_line.py RUNNER HOST   (RUNNER is the Wine runner for the Windows build, or "")"""
import json
import subprocess
import sys

USAGE = (
    "OrvikConnection \u2014 Windows OSC connection development host\n"
    "  --self-test                 Verify real UDP loopback and port ownership\n"
    "  --listen [--seconds 60]      Listen on UDP 12111; zero means run until stopped\n"
    "  --peer IPv4 [--peer-port 9000]  Initiate heartbeats to an iPad\n"
    "  --retry-peer IP             Retry a previous peer while discovery stays open\n"
    "  --midi                      Forward iPad performance events to Quill-Weave MIDI\n"
    "  --cubase                    Continuously receive Cubase tracks and selection\n"
    "  --listen-port 12111 --no-discovery  Optional isolated diagnostic listener\n"
    "Advertises _quillweave-osc._udp using Windows DNS-SD; manual IPv4 also supported.\n"
    "Loads project mappings and workspace banks; follows and selects mapped tracks.")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def run(runner, host, *args):
    for attempt in range(3):
        result = subprocess.run(([runner] if runner else []) + [host, *args], capture_output=True, timeout=60)
        # Now and then Wine's client ends a process with exit code 1 before the program has written anything
        # (the runner leaves out the line Wine writes about it); the host itself never ends with 1 without
        # saying why on its standard error. Such a run is made again.
        if not (runner and result.returncode == 1 and not result.stdout and not result.stderr):
            break
    return result


def self_test(runner, host):
    # Other options beside --self-test are not even checked.
    for args in (["--self-test"], ["--peer", "--self-test", "--bogus"]):
        result = run(runner, host, *args)
        check(result.returncode == 0, f"{args}: exit {result.returncode}, stderr {result.stderr!r}")
        lines = result.stdout.split(b"\n")
        check(len(lines) == 2 and lines[1] == b"", f"{args}: expected one line, got {result.stdout!r}")
        event = json.loads(lines[0])
        check(list(event) == ["checks", "event", "time"], f"{args}: keys {list(event)}")
        check(event.get("event") == "self-test-pass", f"{args}: event {event.get('event')}")
        check(event.get("checks") == ["UDP IPv4 ping/pong", "UDP IPv6 ping", "exclusive binding",
                                      "receive timeout"], f"{args}: checks {event.get('checks')}")
        check(isinstance(event.get("time"), float) and event["time"] > 1.7e9, f"{args}: time {event.get('time')}")


def usage(runner, host):
    expected = USAGE.encode("utf-8")
    check(len(expected) == 756, f"usage text is {len(expected)} bytes")
    for args in ([], ["--help"], ["--listen", "--help", "--seconds"]):
        result = run(runner, host, *args)
        check(result.returncode == 0, f"{args}: exit {result.returncode}")
        check(result.stdout == expected + b"\n", f"{args}: usage differs: {result.stdout!r}")
        check(result.stderr == b"", f"{args}: stderr {result.stderr!r}")


def main():
    runner, host = sys.argv[1], sys.argv[2]
    self_test(runner, host)
    usage(runner, host)
    if failures:
        sys.exit(1)
    print("host command line: ok")


if __name__ == "__main__":
    main()
