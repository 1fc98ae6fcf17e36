#!/usr/bin/env python3
"""The host's performance output end to end: a fake tablet plays live events and a note run, a MIDI
monitor listens on the stand-in "Quill-Weave MIDI" port, and the front end stops the host, which must
silence what it touched.

usage: host_midi.py RUNNER HOST WORKDIR   (RUNNER is the Wine runner on the Windows build, or "")"""
import json
import os
import shutil
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import osc  # noqa: E402
from host_session import Host, check, failures, free_port  # noqa: E402
from standin_midi import PERFORMANCE, StandIn  # noqa: E402


def monitor_messages(monitor, until, timeout=5):
    """Collects MIDI messages from the monitor until one satisfies `until` or time runs out."""
    got = []
    deadline = time.time() + timeout
    while time.time() < deadline:
        message = monitor.receive(max(0.01, deadline - time.time()))
        if message is None:
            break
        got.append(list(message))
        if until(got):
            break
    return got


def on_windows(runner, path):
    port = free_port()
    host = Host(runner, path, "--midi", "--no-discovery", "--listen-port", str(port), "--seconds", "0")
    unavailable = host.wait_for("midi-unavailable")
    check(unavailable is not None and unavailable.get("error"), f"midi-unavailable: {unavailable}")
    listening = host.wait_for("listening")
    check(listening is not None and listening.get("musicalOutputEnabled") is False, f"listening: {listening}")
    host.send("stop")
    code, errors = host.finish()
    check(code == 0, f"exit {code}: {errors}")


def on_linux(path, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ, ORVIK_STANDIN_DIR=work)
    port = free_port()
    host = Host("", path, "--midi", "--no-discovery", "--listen-port", str(port), "--seconds", "0", env=env)
    ready = host.wait_for("midi-ready")
    check(ready is not None and ready.get("port") == "Quill-Weave MIDI", f"midi-ready: {ready}")
    listening = host.wait_for("listening")
    check(listening is not None and listening.get("musicalOutputEnabled") is True, f"listening: {listening}")

    # The monitor is the reader of the performance port.
    monitor = StandIn(work).reader(PERFORMANCE)

    tablet = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tablet.bind(("127.0.0.1", 0))
    tablet.sendto(osc.encode("/ping", tablet.getsockname()[1]), ("127.0.0.1", port))
    check(host.wait_for("peer-connected") is not None, "peer-connected")

    tablet.sendto(osc.encode("/quillweave/midi/event", "noteOn", 2, 60, 100), ("127.0.0.1", port))
    live = monitor_messages(monitor, lambda got: len(got) >= 1)
    check(live[:1] == [[0x91, 60, 100]], f"live note-on: {live}")
    forwarded = host.wait_for("midi-forwarded")
    check(forwarded is not None and forwarded.get("count") == 1 and forwarded.get("bytes") == [0x91, 60, 100],
          f"midi-forwarded: {forwarded}")

    run = {"version": 1, "runID": "run-1", "startDelayNanoseconds": 0, "intervalNanoseconds": 20000000,
           "gateNanoseconds": 10000000, "overlapNanoseconds": 0, "legato": False, "channelOneBased": 1,
           "velocity": 90, "notes": [64, 67]}
    tablet.sendto(osc.encode("/quillweave/midi/run/schedule", json.dumps(run)), ("127.0.0.1", port))
    played = monitor_messages(monitor, lambda got: len(got) >= 4)
    check(played == [[0x90, 64, 90], [0x80, 64, 0], [0x90, 67, 90], [0x80, 67, 0]], f"run: {played}")
    check(host.wait_for("midi-run-finished", runID="run-1") is not None, "midi-run-finished")

    tablet.sendto(osc.encode("/quillweave/midi/run/schedule", "{not json"), ("127.0.0.1", port))
    rejected = host.wait_for("message-rejected")
    check(rejected is not None and rejected.get("address") == "/quillweave/midi/run/schedule", f"{rejected}")

    host.send("stop")
    code, errors = host.finish()
    check(code == 0, f"exit {code}: {errors}")
    # Release silences the two channels it touched (0 and 1): sustain, all notes off, all sound off, pitch
    # bend centre, and a note-off for the note still sounding on channel 1.
    silence = monitor_messages(monitor, lambda got: len(got) >= 9, timeout=2)
    expected = [[0xB0, 64, 0], [0xB0, 123, 0], [0xB0, 120, 0], [0xE0, 0, 0x40],
                [0xB1, 64, 0], [0xB1, 123, 0], [0xB1, 120, 0], [0xE1, 0, 0x40], [0x81, 60, 0]]
    check(silence == expected, f"silence at release: {silence}")
    monitor.close()
    tablet.close()


def main():
    runner, path, work = sys.argv[1], sys.argv[2], sys.argv[3]
    if runner:
        on_windows(runner, path)
    else:
        on_linux(path, work)
    if failures:
        sys.exit(1)
    print("host midi: ok")


if __name__ == "__main__":
    main()
