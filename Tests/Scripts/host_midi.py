#!/usr/bin/env python3
"""The host's performance output end to end: a fake tablet plays live events and a note run, a MIDI
monitor listens on the stand-in "Quill-Weave MIDI" port, and the front end stops the host, which must
silence what it touched.

usage: host_midi.py RUNNER HOST WORKDIR   (RUNNER is the Wine runner on the Windows build, or "")"""
import json
import os
import shutil
import signal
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


def bind_monitor(work):
    """The reader of the stand-in performance port."""
    return StandIn(work).reader(PERFORMANCE)


def connect_tablet(host, port):
    tablet = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tablet.bind(("127.0.0.1", 0))
    tablet.sendto(osc.encode("/ping", tablet.getsockname()[1]), ("127.0.0.1", port))
    check(host.wait_for("peer-connected") is not None, "peer-connected")
    return tablet


def default_signals():
    for number in (signal.SIGINT, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


def stop_signals(path, work):
    """Fault: Ctrl-C, SIGTERM and a closed terminal killed the host with its notes sounding, no "stopped"
    and the advertisement left up. Each now stops it as "stop" does."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        name = signal.Signals(number).name
        folder = os.path.join(work, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        port = free_port()
        # A test runner started in the background may pass SIGINT and SIGHUP on ignored, and the host
        # leaves ignored signals alone; a console's foreground job has them at their defaults.
        host = Host("", path, "--midi", "--listen-port", str(port), "--seconds", "0",
                    env=dict(os.environ, ORVIK_STANDIN_DIR=folder), preexec_fn=default_signals)
        check(host.wait_for("discovery-ready") is not None, f"{name}: discovery-ready")
        monitor = bind_monitor(folder)
        tablet = connect_tablet(host, port)
        tablet.sendto(osc.encode("/quillweave/midi/event", "noteOn", 3, 62, 100), ("127.0.0.1", port))
        check(host.wait_for("midi-forwarded") is not None, f"{name}: midi-forwarded")
        host.process.send_signal(number)
        code, errors = host.finish()
        check(code == 0, f"{name}: exit {code}: {errors}")
        check(host.wait_for("stopped", timeout=1) is not None, f"{name}: stopped")
        played = monitor_messages(monitor, lambda got: len(got) >= 6, timeout=10)
        check(played[1:] == [[0xB2, 64, 0], [0xB2, 123, 0], [0xB2, 120, 0], [0xE2, 0, 0x40], [0x82, 62, 0]],
              f"{name}: silence {played}")
        with open(os.path.join(folder, "discovery.log")) as log:
            last = json.loads(log.read().splitlines()[-1])
        check(last.get("event") == "deregister", f"{name}: advertisement left as {last}")
        monitor.close()
        tablet.close()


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

    monitor = bind_monitor(work)
    tablet = connect_tablet(host, port)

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
    silence = monitor_messages(monitor, lambda got: len(got) >= 9, timeout=10)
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
        stop_signals(path, os.path.join(work, "signals"))
    if failures:
        sys.exit(1)
    print("host midi: ok")


if __name__ == "__main__":
    main()
