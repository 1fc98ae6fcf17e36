#!/usr/bin/env python3
"""The probe's live modes end to end on Linux, over the native layer's stand-in: the port list, window
reports from fixtures, a capture against a scripted MIDI Remote peer, and test notes heard by a monitor
on the performance port. The probe must lie beside the setup helper stand-in.

usage: probe_live.py PROBE WORKDIR"""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from host_session import Host, check, failures  # noqa: E402
from remote_script_peer import RemoteScriptPeer  # noqa: E402
from standin_midi import PERFORMANCE, StandIn, decode_frame  # noqa: E402


def fresh(work, name):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return StandIn(folder)


def run(probe, standin, *args):
    return subprocess.run([probe, *args], capture_output=True, timeout=120, env=standin.environment())


def events_named(host, name):
    with host.lock:
        return [e for e in host.events if e["event"] == name]


def wait_for_count(host, name, count, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline and len(events_named(host, name)) < count:
        time.sleep(0.02)
    return len(events_named(host, name)) >= count


def ports(probe, work):
    standin = fresh(work, "ports")
    standin.make_ports()
    result = run(probe, standin, "--ports")
    check(result.returncode == 0 and result.stderr == b"", f"--ports: {result}")
    lines = result.stdout.split(b"\n")
    check(len(lines) == 2 and lines[1] == b"", f"--ports: {result.stdout!r}")
    # Entries in key order (commands, feedback, performance), each both an input and an output.
    names = ["Quill-Weave Orvik Commands", "Quill-Weave Orvik Feedback", "Quill-Weave MIDI"]
    expected = [{"direction": d, "id": i, "name": n} for d in ("input", "output") for i, n in enumerate(names)]
    check(json.loads(lines[0]) == expected, f"--ports: {lines[0]!r}")


WINDOW = """foreground 0x1a0
automation available
window 0x1a0
process 4242
started 133512345678901234
executable C:\\\\Program Files\\\\Steinberg\\\\Cubase 13\\\\Cubase13.exe
title {title}
class SteinbergWindowClass
uia
uia.name Project
uia.help Arrange
window 0x1b2
child
parent 0x1a0
process 4242
started 133512345678901234
executable C:\\\\Program Files\\\\Steinberg\\\\Cubase 13\\\\Cubase13.exe
title Inspector
"""


def write_windows(standin, title):
    temporary = os.path.join(standin.folder, "windows.tmp")
    with open(temporary, "w", encoding="utf-8") as fixture:
        fixture.write(WINDOW.format(title=title))
    os.rename(temporary, os.path.join(standin.folder, "windows.txt"))


def window_events(result, args):
    check(result.returncode == 0 and result.stderr == b"", f"{args}: {result}")
    return [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()]


def windows(probe, work):
    standin = fresh(work, "windows")
    write_windows(standin, "Cubase Pro Project - Symphony")
    for uia in (False, True):
        args = ["--windows"] + (["--uia"] if uia else [])
        events = window_events(run(probe, standin, *args), args)
        check(len(events) == 1, f"{args}: {events}")
        snapshot, assessment = events[0]["snapshot"], events[0]["assessment"]
        # The inventory is passed on whole, keys that the evidence decoder ignores included.
        top, child = snapshot["windows"]
        check(top["parent"] == "0x0" and top["topLevel"] is True and child["topLevel"] is False,
              f"{args}: {snapshot}")
        check(snapshot["uiaStatus"] == ("bounded-sample" if uia else "not-requested"), f"{args}: {snapshot}")
        check(top["uiaSampled"] is uia, f"{args}: {top}")
        if uia:
            check(top["uia"][0]["help"] == "Arrange" and top["uia"][0]["name"] == "Project", f"{args}: {top}")
        check(assessment == {"status": "window-observed-project-identity-unverified",
                             "foregroundWindowKey": "4242:133512345678901234:0x1a0",
                             "foregroundTitle": "Cubase Pro Project - Symphony",
                             "permitsAutomaticOutput": False}, f"{args}: {assessment}")


def watch_windows(probe, work):
    standin = fresh(work, "watch")
    write_windows(standin, "Cubase Pro Project - Untitled1")
    watch = Host("", probe, "--watch-windows", "--seconds", "3", env=standin.environment())
    check(watch.wait_for("window-evidence") is not None, "first window report")
    time.sleep(0.8)
    write_windows(standin, "Cubase Pro Project - Symphony")
    code, errors = watch.finish()
    check(code == 0 and errors == "", f"--watch-windows: exit {code}, {errors}")
    titles = [e["assessment"].get("foregroundTitle") for e in watch.events]
    check(titles == ["Cubase Pro Project - Untitled1", "Cubase Pro Project - Symphony"], f"watch: {titles}")


def capture(probe, work):
    standin = fresh(work, "capture")
    standin.make_ports()
    peer = RemoteScriptPeer(standin, tracks=["Flute", "Oboe", "Clarinet"])
    probe_run = Host("", probe, "--capture", "--seconds", "8", "--raw", env=standin.environment())
    check(probe_run.wait_for("probe-start") is not None, "probe-start")
    started = time.time()

    garbage = bytes([1, 2, 3, 4, 5, 6])
    peer.send_raw(garbage)                                      # bytes outside any frame
    peer.send({"event": "diagnostic", "detail": "no version"})  # a frame, but no protocol message
    peer.hello()
    check(wait_for_count(probe_run, "settled-transport-capture", 1), "first settled capture")
    peer.pulse({"snapshot": 999, "selection": 999})             # stale: the probe drops the capture
    check(wait_for_count(probe_run, "capture-invalidated", 1), "capture-invalidated")
    check(peer.wait_for_command("refresh"), "refresh after the stale pulse")
    check(wait_for_count(probe_run, "settled-transport-capture", 2), "settled again")
    # Quiet well before the end, so that the probe reads everything sent; the capture stays fresh.
    time.sleep(max(0.0, started + 6.0 - time.time()))
    peer.keep_alive = False
    code, errors = probe_run.finish()
    time.sleep(0.3)
    peer.close()
    check(code == 0 and errors == "", f"--capture: exit {code}, {errors}")

    names = [e["event"] for e in probe_run.events if not e["event"].startswith("raw-")]
    check(names == ["probe-start", "settled-transport-capture", "capture-invalidated",
                    "settled-transport-capture", "probe-result"], f"events: {names}")
    tracks = [{"index": 1, "name": "Flute"}, {"index": 2, "name": "Oboe"}, {"index": 3, "name": "Clarinet"}]
    for settled in events_named(probe_run, "settled-transport-capture"):
        check(settled == {"event": "settled-transport-capture", "tracks": tracks, "projectIdentityVerified": False},
              f"settled: {settled}")

    sent = peer.sent
    raw_midi = events_named(probe_run, "raw-midi")
    check([e["byteCount"] for e in raw_midi] == [len(d) for d in sent[:4]], f"raw-midi: {raw_midi}")
    check(raw_midi[0]["prefix"] == "01 02 03 04 05 06", f"raw-midi prefix: {raw_midi[0]}")
    check(raw_midi[1]["prefix"] == " ".join("%02X" % b for b in sent[1][:64]), f"raw-midi prefix: {raw_midi[1]}")
    frames = [decode_frame(d) for d in sent[1:]]
    check([e["frame"] for e in events_named(probe_run, "raw-feedback")] == frames, "raw-feedback frames")

    result = events_named(probe_run, "probe-result")[-1]
    check(result == {"event": "probe-result",
                     "receivedFrames": len(frames) - 1,
                     "receivedBytes": sum(len(d) for d in sent),
                     "receivedBuffers": len(sent),
                     "sentCommands": len(peer.commands),
                     "malformedFrames": 1,
                     "receivedSettledCapture": True,
                     "freshAtEnd": True,
                     "projectIdentityVerified": False,
                     "driverRevision": "peer-1"}, f"probe-result: {result}")
    check([c["event"] for c in peer.commands][:1] == ["bind"] and len(peer.commands) >= 2,
          f"commands: {peer.commands}")


def capture_without_script(probe, work):
    standin = fresh(work, "silent")
    result = run(probe, standin, "--capture", "--seconds", "1")
    lines = [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()]
    check(result.returncode == 1, f"silent capture: exit {result.returncode}")
    check(lines == [{"event": "probe-start", "projectIdentityVerified": False, "automaticOutputEnabled": False},
                    {"event": "probe-result", "receivedFrames": 0, "receivedBytes": 0, "receivedBuffers": 0,
                     "sentCommands": 0, "malformedFrames": 0, "receivedSettledCapture": False,
                     "freshAtEnd": False, "projectIdentityVerified": False, "driverRevision": "unknown"}],
          f"silent capture: {lines}")
    check(result.stderr == b"OrvikWindowsProbe: No MIDI SysEx bytes received on Quill-Weave Orvik Feedback. "
                           b"Check Cubase output routing and Windows MIDI transport.\n", f"{result.stderr!r}")

    # Ports that never appear: the run fails with the native text before any event.
    standin = fresh(work, "no-ports")
    os.makedirs(os.path.join(standin.folder, "midi"))
    with open(os.path.join(standin.folder, "midi", "helper-mode"), "w") as mode:
        mode.write("none\n")
    result = run(probe, standin, "--capture", "--seconds", "1")
    check(result.returncode == 1 and result.stdout == b"", f"no ports: {result}")
    check(result.stderr.startswith(b"OrvikWindowsProbe: Missing MIDI port: Quill-Weave Orvik "),
          f"no ports: {result.stderr!r}")


def notes(probe, work):
    standin = fresh(work, "note")
    standin.make_ports()
    monitor = standin.reader(PERFORMANCE)
    rows = [(["60"], [0x90, 60, 64], [0x80, 60, 0], 1),
            (["0", "--velocity", "127", "--channel", "16"], [0x9F, 0, 127], [0x8F, 0, 0], 16)]
    for args, on, off, channel in rows:
        process = subprocess.Popen([probe, "--note", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=standin.environment())
        first = monitor.receive(30)
        heard_on = time.monotonic()
        second = monitor.receive(5)
        heard_off = time.monotonic()
        out, errors = process.communicate(timeout=30)
        check(process.returncode == 0 and errors == b"", f"{args}: exit {process.returncode}, {errors!r}")
        check(list(first or b"") == on and list(second or b"") == off, f"{args}: heard {first!r} {second!r}")
        # 250 ms apart; the monitor may pick up the note-on a little late, never the note-off early.
        check(0.2 <= heard_off - heard_on < 2.0, f"{args}: note-off {heard_off - heard_on:.3f} s after note-on")
        check(out == ('{"audiblePlaybackVerified":false,"channel":%d,"durationMs":250,"event":"test-note-sent",'
                      '"note":%d}\n' % (channel, on[1])).encode(), f"{args}: {out!r}")
        check(monitor.receive(0.2) is None, f"{args}: more than two messages")
    monitor.close()


def main():
    probe, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    ports(probe, work)
    windows(probe, work)
    watch_windows(probe, work)
    capture(probe, work)
    capture_without_script(probe, work)
    notes(probe, work)
    if failures:
        sys.exit(1)
    print("probe live: ok")


if __name__ == "__main__":
    main()
