#!/usr/bin/env python3
"""A flood cannot stall the host: while the front end reads nothing for 10 s and another host floods the
listen port with datagrams that are not OSC, the connected tablet's live events still reach the stand-in
"Quill-Weave MIDI" port. (Each bad datagram once wrote an event line; a few thousand filled the unread
pipe, the host blocked on its write and sent no MIDI at all.)

usage: host_flood.py HOST WORKDIR   (Linux: the host copy beside the setup helper stand-in)"""
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
import osc  # noqa: E402
from host_session import free_port  # noqa: E402
from standin_midi import PERFORMANCE, StandIn  # noqa: E402

FLOOD_SECONDS = 10
EVENTS = 50


def read_until(process, name):
    """Reads event lines until one named name; the lines read."""
    lines = []
    while True:
        line = process.stdout.readline()
        if not line:
            return lines, None
        event = json.loads(line)
        lines.append(event)
        if event["event"] == name:
            return lines, event


def flood(stop, target):
    # From another loopback address: another host than the tablet's.
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind(("127.0.0.2", 0))
    sent = 0
    # About 5,000 a second: far more than the few thousand that once filled the unread pipe, and within
    # what a receive loop can drain, so that the kernel keeps the tablet's datagrams.
    while not stop.is_set():
        for _ in range(10):
            try:
                sender.sendto(b"\x00", target)
                sent += 1
            except OSError:
                pass
        time.sleep(0.002)
    sender.close()
    flood.sent = sent


def main():
    path, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    standin = StandIn(work)
    port = free_port()
    process = subprocess.Popen([path, "--midi", "--no-discovery", "--listen-port", str(port), "--seconds", "0"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=standin.environment())
    failures = []
    try:
        _, listening = read_until(process, "listening")
        if listening is None:
            sys.exit("host did not start")
        monitor = standin.reader(PERFORMANCE)
        tablet = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        tablet.bind(("127.0.0.1", 0))
        tablet.sendto(osc.encode("/ping", tablet.getsockname()[1]), ("127.0.0.1", port))
        _, connected = read_until(process, "peer-connected")
        if connected is None:
            sys.exit("no peer-connected")

        # From here the front end reads nothing until the flood is over.
        stop = threading.Event()
        flooder = threading.Thread(target=flood, args=(stop, ("127.0.0.1", port)), daemon=True)
        flooder.start()
        heard = set()
        started = time.time()
        for note in range(EVENTS):
            tablet.sendto(osc.encode("/quillweave/midi/event", "noteOn", 1, note, 100), ("127.0.0.1", port))
            deadline = time.time() + FLOOD_SECONDS / EVENTS
            while time.time() < deadline:
                data = monitor.receive(max(0.001, deadline - time.time()))
                if data is None:
                    break
                if len(data) == 3 and data[0] == 0x90:
                    heard.add(data[1])
        while time.time() - started < FLOOD_SECONDS:
            time.sleep(0.05)
        stop.set()
        flooder.join()
        missing = sorted(set(range(EVENTS)) - heard)
        print(f"flood of {flood.sent} datagrams: {EVENTS - len(missing)} of {EVENTS} live events played")
        if missing:
            failures.append(f"live events lost during the flood: {missing}")
        if flood.sent < 10000:
            failures.append(f"the flood was too small to fill the pipe: {flood.sent} datagrams")

        process.stdin.write(b"stop\n")
        process.stdin.flush()
        remaining = process.stdout.read()
        process.wait(timeout=30)
        malformed = [json.loads(line) for line in remaining.splitlines() if b'"malformed-osc"' in line]
        if process.returncode != 0:
            failures.append(f"exit {process.returncode}")
        if len(malformed) > 3:
            failures.append(f"{len(malformed)} malformed-osc lines for one flood")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("host flood: ok")


if __name__ == "__main__":
    main()
