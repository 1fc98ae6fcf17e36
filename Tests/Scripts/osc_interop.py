#!/usr/bin/env python3
"""Checks our OSC codec against liblo's command-line tools over real UDP.

usage: osc_interop.py RUNNER TOOL   (RUNNER is the Wine runner for the Windows build, or "" natively)

1. oscsend writes a message to our receiving socket; we must decode exactly what it sent.
2. We send a message; oscdump must print exactly what we sent."""
import json
import socket
import subprocess
import sys
import time


def command(runner, tool, *args):
    return ([runner] if runner else []) + [tool, *args]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check(condition, message):
    if not condition:
        print("FAIL:", message)
        sys.exit(1)


def liblo_to_us(runner, tool):
    receiver = subprocess.Popen(command(runner, tool, "receive"), stdout=subprocess.PIPE, text=True,
                                encoding="utf-8")
    try:
        first = receiver.stdout.readline().split()
        check(len(first) == 2 and first[0] == "port", f"no port line: {first}")
        port = first[1]
        subprocess.run(["oscsend", "127.0.0.1", port, "/quillweave/workspace/snapshot", "ifs",
                        "-12111", "0.5", "caf\u00e9"], check=True)
        out, _ = receiver.communicate(timeout=30)
    finally:
        if receiver.poll() is None:
            receiver.kill()
    check(receiver.returncode == 0, f"receiver exited {receiver.returncode}: {out!r}")
    got = json.loads(out.strip().splitlines()[-1])
    want = {"address": "/quillweave/workspace/snapshot",
            "arguments": [{"i": -12111}, {"f": 0.5}, {"s": "caf\u00e9"}]}
    check(got == want, f"decoded {got}, expected {want}")
    print("liblo -> orvik: ok")


def us_to_liblo(runner, tool):
    port = str(free_port())
    dump = subprocess.Popen(["oscdump", "-L", port], stdout=subprocess.PIPE, text=True, encoding="utf-8")
    try:
        time.sleep(0.5)  # oscdump binds its port
        subprocess.run(command(runner, tool, "send", "127.0.0.1", port), check=True, timeout=60)
        deadline = time.time() + 20
        line = ""
        while time.time() < deadline and "/quillweave/interop" not in line:
            line = dump.stdout.readline()
    finally:
        dump.kill()
        dump.wait()
    want = '/quillweave/interop ifsi -7 2.500000 "caf\u00e9 \u266b" 2147483647'
    check(line.strip().endswith(want), f"oscdump printed {line!r}, expected it to end with {want!r}")
    print("orvik -> liblo: ok")


def main():
    runner, tool = sys.argv[1], sys.argv[2]
    liblo_to_us(runner, tool)
    us_to_liblo(runner, tool)


if __name__ == "__main__":
    main()
