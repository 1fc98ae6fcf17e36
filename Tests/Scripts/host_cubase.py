#!/usr/bin/env python3
"""The host with --cubase end to end: the stand-in's window fixture shows a Cubase project, a scripted
MIDI Remote peer plays the script on the stand-in's loopback ports, a fake tablet talks OSC on loopback and
the front end reads the event lines. On the Windows build under Wine (no Cubase windows, no MIDI devices)
only the failure paths run: they must give their texts and keep the host running.

usage: host_cubase.py RUNNER HOST WORKDIR [SLOW_SYNC]   (RUNNER is the Wine runner on the Windows build, or "";
SLOW_SYNC is the fsync interposer libOrvikSlowSync.so, which a Linux run needs)"""
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import osc  # noqa: E402
from host_session import Host, check, failures, free_port  # noqa: E402
from remote_script_peer import RemoteScriptPeer  # noqa: E402
from standin_midi import FEEDBACK, HEADER, PERFORMANCE, StandIn  # noqa: E402

WINDOW = """foreground {handle}
window {handle}
process 4242
started 133512345678901234
executable C:\\\\Program Files\\\\Steinberg\\\\Cubase 13\\\\Cubase13.exe
title Cubase Pro Project - {name}
class SteinbergWindowClass
"""

def bank(uuid, name):
    return {"uuid": uuid, "name": name, "sectionName": "Winds", "articulationCount": 1,
            "articulationNames": ["Legato"]}


BANKS = {"sections": [{"name": "Winds", "banks": [bank("BANK-FLUTE", "Flute Legato"),
                                                  bank("BANK-OBOE", "Oboe Staccato")]}]}


CHILD = """window {handle}
child
parent {parent}
process 4242
started 133512345678901234
executable C:\\\\Program Files\\\\Steinberg\\\\Cubase 13\\\\Cubase13.exe
"""

ACTIVATION_ADVICE = ("The MIDI Remote script is not bound: too many Cubase windows are open to tell which "
                     "project it runs in; activate the project's window in Cubase to bind it")
PORT_ADVICE = "No current Feedback messages; check the Cubase Remote output port"


def write_windows(folder, name, handle="0x1a0", children=0):
    """The project window `name` in the foreground; `children` visible child windows of Cubase under it
    (past the inventory's limit of 128 windows the inventory is cut short: other projects may be unlisted)."""
    temporary = os.path.join(folder, "windows.tmp")
    with open(temporary, "w", encoding="utf-8") as fixture:
        fixture.write(WINDOW.format(handle=handle, name=name))
        for child in range(children):
            fixture.write(CHILD.format(handle=hex(0x2000 + child), parent=handle))
    os.replace(temporary, os.path.join(folder, "windows.txt"))


class Tablet:
    """A tablet peer on loopback: connects with a ping and collects what the host sends."""

    def __init__(self, host, port):
        self.host_port = port
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.received = []
        self.send("/ping", self.socket.getsockname()[1])
        check(host.wait_for("peer-connected") is not None, "peer-connected")

    def send(self, address, *arguments):
        self.socket.sendto(osc.encode(address, *arguments), ("127.0.0.1", self.host_port))

    def wait_for(self, address, timeout=10, where=lambda arguments: True):
        deadline = time.time() + timeout
        while True:
            for got in self.received:
                if got[0] == address and where(got[1]):
                    return got[1]
            remaining = deadline - time.time()
            if remaining <= 0:
                return None
            self.socket.settimeout(min(remaining, 0.2))
            try:
                self.received.append(osc.decode(self.socket.recvfrom(65536)[0]))
            except socket.timeout:
                pass

    def close(self):
        self.socket.close()


# Every host started here, so that a script that fails half-way leaves none running.
started = []


def prepare(work, project="Symphony", children=0):
    """A new work folder whose stand-in has its ports and shows the project's window (write_windows); the
    stand-in."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    standin = StandIn(work)
    standin.make_ports()
    write_windows(work, project, children=children)
    return standin


def start(path, work, standin, port, *extra, environment=None):
    env = dict(standin.environment(), LOCALAPPDATA=os.path.join(work, "local"), **(environment or {}))
    host = Host("", path, "--cubase", "--no-discovery", "--listen-port", str(port), "--seconds", "0", *extra,
                env=env)
    started.append(host)
    return host


def profile_of_a_first_run(path, work, standin, port):
    """Runs the host until it has opened the project shown and stops it: the path of the project's profile
    (None when none was published)."""
    host = start(path, work, standin, port)
    state = None
    deadline = time.time() + 20
    while time.time() < deadline and state is None:
        with host.lock:
            state = next((e for e in host.events if e["event"] == "mapping-state" and e.get("profilePath")), None)
        time.sleep(0.05)
    host.send("stop")
    host.finish()
    check(state is not None, "a first run published the project's profile")
    return state["profilePath"] if state else None


def last_rows(host):
    """The rows of the latest "mapping-state"."""
    with host.lock:
        states = [e for e in host.events if e["event"] == "mapping-state"]
    return states[-1]["rows"] if states else []


def wait_rows(host, predicate, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate(last_rows(host)):
            return True
        time.sleep(0.05)
    return False


def linked(rows):
    return {row["index"]: row.get("bankUUID") for row in rows if row.get("bankUUID")}


def wait_keys(host, event, keys, timeout=20):
    """Host.wait_for for keys that clash with its own parameters ("name", "timeout")."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        with host.lock:
            for got in host.events:
                if got["event"] == event and all(got.get(k) == v for k, v in keys.items()):
                    return got
        time.sleep(0.02)
    return None


def all_tracks_added(host, peer, label, bound=True):
    """The script says hello (and is bound), the first list settles and its mapping state is published, and
    every track is added: the project context and the mapping state the addition was sent for."""
    peer.hello()
    if bound:
        check(peer.wait_for_command("bind"), f"{label}: bind sent to the script")
    context = host.wait_for("project-context", available=True)
    check(context is not None and host.wait_for("settled-project-capture") is not None, f"{label}: first capture")
    check(wait_rows(host, lambda rows: True), f"{label}: a mapping state")
    time.sleep(0.2)
    with host.lock:
        state = [e for e in host.events if e["event"] == "mapping-state"][-1]
    host.send(json.dumps({"action": "add-all", "request": "a1", "project": context["project"],
                          "window": context["window"], "revision": str(state["revision"])}))
    # Answered when its save has ended.
    check(host.wait_for("command-result", request="a1", success=True) is not None, f"{label}: tracks added")
    return context, state


def count(host, name):
    with host.lock:
        return sum(1 for e in host.events if e["event"] == name)


def main_road(path, work):
    standin = prepare(work)
    peer = RemoteScriptPeer(standin, tracks=["Flute", "Oboe", "Horn", "Cello"])
    port = free_port()
    host = start(path, work, standin, port)
    listening = host.wait_for("listening")
    check(listening is not None and listening.get("navigationEnabled") is True, f"listening: {listening}")
    check(host.wait_for("cubase-listening", input=FEEDBACK) is not None, "cubase-listening")
    context = host.wait_for("project-context", available=True)
    check(context is not None and context.get("name") == "Symphony" and context.get("automaticRecall") is True,
          f"project-context: {context}")

    # A project is bound: hello, bind, the script's track list and selection.
    peer.hello()
    check(peer.wait_for_command("bind"), "bind sent to the script")
    capture = host.wait_for("settled-project-capture")
    check(capture is not None and [t["name"] for t in capture["tracks"]] == ["Flute", "Oboe", "Horn", "Cello"]
          and capture.get("project") == context.get("project"), f"settled-project-capture: {capture}")
    check(wait_keys(host, "cubase-selection", {"valid": True, "index": 1, "name": "Flute"}) is not None, "cubase-selection")

    # Bad frames are ignored: the link stays up and later frames still count.
    peer.send_raw(HEADER + b"%7Bnot json" + b"\xF7")
    peer.send_raw(HEADER + b"%7B%22event%22%3A%22pulse%22%2C%22version%22%3A2%7D" + b"\xF7")
    peer.send_raw(bytes([0xF0, 0x01, 0x02, 0xF7, 0x90, 0x40]))

    tablet = Tablet(host, port)
    tablet.send("/quillweave/workspace/snapshot", json.dumps(BANKS))
    check(host.wait_for("workspace-received") is not None, "workspace-received")
    check(tablet.wait_for("/quillweave/navigation/direct/mode", where=lambda a: a == [1]) is not None,
          "direct navigation mode 1 with a capture")
    tablet.send("/quillweave/project/assignments/request", "A1")
    check(tablet.wait_for("/quillweave/project/assignments", where=lambda a: "A1" in json.dumps(a)) is not None,
          "project assignments answered")

    # A bank learnt onto the selected track is linked, answered and published.
    peer.publish_selection()
    tablet.send("/quillweave/bank/orvik/learn", "learn-1", "BANK-FLUTE", "Flute Legato")
    result = tablet.wait_for("/quillweave/orvik/mapping/result")
    check(result is not None and "BANK-FLUTE" in json.dumps(result), f"mapping result: {result}")
    check(wait_rows(host, lambda rows: linked(rows) == {1: "BANK-FLUTE"}), f"learnt: {last_rows(host)}")
    check(wait_keys(host, "bank-orvik", {"track": 1, "name": "Flute"}) is not None, "bank-orvik")
    check(tablet.wait_for("/quillweave/bank/orvik") is not None, "bank message to the tablet")

    # The mapping follows an inserted track, then a moved one.
    peer.publish(["Piano", "Flute", "Oboe", "Horn", "Cello"])
    check(wait_rows(host, lambda rows: linked(rows) == {2: "BANK-FLUTE"}), f"after insert: {last_rows(host)}")
    peer.publish(["Piano", "Oboe", "Horn", "Flute", "Cello"])
    check(wait_rows(host, lambda rows: linked(rows) == {4: "BANK-FLUTE"}), f"after move: {last_rows(host)}")

    # A navigation request reaches the script and its result reaches the tablet.
    tablet.send("/quillweave/navigation/direct/select", "nav-1", "BANK-FLUTE")
    check(peer.wait_for_command("select"), "select sent to the script")
    with peer.lock:
        selects = [c for c in peer.commands if c.get("event") == "select"]
    check(selects and selects[-1].get("index") == 4 and selects[-1].get("name") == "Flute", f"select: {selects}")
    reply = tablet.wait_for("/quillweave/navigation/direct/result")
    check(reply == ["nav-1", "BANK-FLUTE", 1, 4, "Flute", "Cubase confirmed the mapped track selection."],
          f"navigation result: {reply}")
    check(host.wait_for("navigation-result", request="nav-1", success=True) is not None, "navigation-result")

    check(count(host, "cubase-error") == 0, f"no link error: {host.events}")
    check(count(host, "cubase-listening") == 1, "the link stayed open")

    # The script falls silent: a waiting note after 5 s, the link closed after 30 s and reopened 1 s later;
    # frames that are not protocol frames do not keep it alive.
    peer.keep_alive = False
    silent = time.time()
    check(host.wait_for("cubase-waiting", timeout=15) is not None, "cubase-waiting")
    peer.send_raw(HEADER + b"%7B%22event%22%3A%22pulse%22%2C%22version%22%3A2%7D" + b"\xF7")
    check(host.wait_for("cubase-listening", timeout=45) is not None and count(host, "cubase-listening") >= 1,
          "listening again")
    deadline = time.time() + 45
    while count(host, "cubase-listening") < 2 and time.time() < deadline:
        time.sleep(0.1)
    check(count(host, "cubase-listening") == 2, "reopened after silence")
    check(time.time() - silent > 29, "closed only after 30 s of silence")
    check(count(host, "cubase-error") == 0, "silence is no error")
    peer.keep_alive = True
    captures = count(host, "settled-project-capture")
    peer.hello()
    check(peer.wait_for_command("bind", count=2, timeout=15), "bound again after the reopening")
    deadline = time.time() + 15
    while count(host, "settled-project-capture") == captures and time.time() < deadline:
        time.sleep(0.05)
    check(count(host, "settled-project-capture") > captures, "captured again after the reopening")

    # A failing window inventory takes the link's error path: the error, then the capture and selection
    # withdrawn, the link closed and reopened 5 s later.
    with host.lock:
        start_index = len(host.events)
    with open(os.path.join(work, "windows.txt"), "a", encoding="utf-8") as fixture:
        fixture.write("bogus line\n")
    check(host.wait_for("cubase-error") is not None, "inventory failure reported")
    time.sleep(0.3)
    with host.lock:
        after = [e["event"] for e in host.events[start_index:]]
    first = after.index("cubase-error") if "cubase-error" in after else 0
    check(after[first:first + 3] == ["cubase-error", "capture-invalidated", "cubase-selection"],
          f"error path events: {after}")
    write_windows(work, "Symphony")
    deadline = time.time() + 15
    while count(host, "cubase-listening") < 3 and time.time() < deadline:
        time.sleep(0.1)
    check(count(host, "cubase-listening") == 3, "reopened after the error")

    host.send("stop")
    code, errors = host.finish()
    check(code == 0, f"exit {code}: {errors}")
    peer.close()
    tablet.close()


def stop_after_a_settled_list(path, work):
    """A "stop" sent right after a list settles: the host follows it, saves it and publishes it before it
    ends, and the next start finds the edit in the profile."""
    standin = prepare(work)
    peer = RemoteScriptPeer(standin, tracks=["Flute", "Oboe"])
    port = free_port()
    host = start(path, work, standin, port)
    check(host.wait_for("cubase-listening", input=FEEDBACK) is not None, "stop: cubase-listening")
    all_tracks_added(host, peer, "stop")
    check(wait_rows(host, lambda rows: [r["name"] for r in rows] == ["Flute", "Oboe"]), "stop: rows mapped")
    with host.lock:
        profile = [e for e in host.events if e["event"] == "mapping-state"][-1]["profilePath"]

    # Horn inserted: the list offered, confirmed by a pulse well past the settling time (the host may read
    # the list a turn late), then "stop" at once.
    peer.keep_alive = False
    peer.publish(["Flute", "Horn", "Oboe"])
    time.sleep(0.5)
    peer.pulse()
    host.send("stop")
    code, errors = host.finish()
    check(code == 0, f"stop: exit {code}: {errors}")
    check([(r["index"], r["name"]) for r in last_rows(host)] == [(1, "Flute"), (3, "Oboe")],
          f"stop: the edit was published: {last_rows(host)}")
    with open(profile, encoding="utf-8") as file:
        names = json.load(file)["trackIndexToName"]
    check(names == {"1": "Flute", "3": "Oboe"}, f"stop: the edit was saved: {names}")
    peer.close()


# How long a stop on a hung disk may take until the host has exited: the host's deadline is 3 s (the load run,
# without sanitizers, holds the exit to 4.5 s); the rest is slack for a loaded machine and the sanitizers' exit.
STOP_EXIT_LIMIT = 6.0


def slowed(slow, sync):
    """The environment that preloads `slow`, the fsync interposer, told how to sync by the file `sync`. The
    sanitizers' runtime would refuse to start behind a preloaded library."""
    asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    return {"LD_PRELOAD": slow, "ORVIK_SLOW_SYNC": sync, "ASAN_OPTIONS": asan}


def stop_after_note(host, performance, label):
    """Sends "stop" and waits (bounded) for the host to exit: the seconds until the held note was silenced on
    the performance port (None when it never was), the exit code (None when the host did not exit within
    10 s) and the seconds until it exited."""
    asked = time.monotonic()
    host.send("stop")
    silenced = None
    while silenced is None and time.monotonic() - asked < 10:
        data = performance.receive(0.5)
        if data and (data[0] & 0xF0 == 0x80 or (data[0] & 0xF0 == 0xB0 and data[1] in (120, 123))):
            silenced = time.monotonic() - asked
    try:
        code = host.process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        code = None
    exited = time.monotonic() - asked
    host.finish()
    check(silenced is not None and silenced < 1.0, f"{label}: silenced after {silenced} s")
    check(code == 0 and exited < STOP_EXIT_LIMIT, f"{label}: exit {code} after {exited:.2f} s")
    return silenced, code, exited


def stop_while_a_save_hangs(path, work, slow):
    """A stop while a save can never end (the disk's sync never returns: `slow`, the fsync interposer, is
    preloaded and told to hang just before the save): the held note is silenced at once, the unfinished save
    is reported, the command that waited for it is answered, and the host exits within the stop's deadline
    of 3 s. (Fault found: the stop first waited for the save, holding the note on, and the host never
    exited.)"""
    standin = prepare(work)
    peer = RemoteScriptPeer(standin, tracks=["Flute", "Oboe"])
    port = free_port()
    # Syncs at once until the file says "hung".
    sync = os.path.join(work, "slow-sync")
    host = start(path, work, standin, port, "--midi", environment=slowed(slow, sync))
    check(host.wait_for("midi-ready") is not None, "hung save: midi-ready")
    check(host.wait_for("cubase-listening", input=FEEDBACK) is not None, "hung save: cubase-listening")
    context, state = all_tracks_added(host, peer, "hung save", bound=False)

    performance = standin.reader(PERFORMANCE)
    tablet = Tablet(host, port)
    tablet.send("/quillweave/midi/event", "noteOn", 1, 60, 100)
    played = performance.receive(5)
    check(played is not None and played[0] & 0xF0 == 0x90, f"hung save: the note was played: {played}")
    with open(sync, "w") as setting:
        setting.write("hung")
    try:
        host.send(json.dumps({"action": "save", "request": "s1", "project": context["project"],
                              "window": context["window"]}))
        time.sleep(0.5)
        with host.lock:
            early = [e for e in host.events if e["event"] == "command-result" and e.get("request") == "s1"]
        check(not early, f"hung save: answered before the save ended: {early}")
        # The host goes on meanwhile: a live note and a mapping request of the tablet.
        tablet.send("/quillweave/midi/event", "noteOn", 1, 62, 100)
        played = performance.receive(2)
        check(played is not None and played[1] == 62, f"hung save: a note played while the save hung: {played}")
        tablet.send("/quillweave/orvik/mapping/query", "BANK-FLUTE")
        check(tablet.wait_for("/quillweave/orvik/mapping/result", timeout=2) is not None,
              "hung save: the tablet answered while the save hung")
        tablet.send("/quillweave/project/assignments/request", "r-hung")
        check(tablet.wait_for("/quillweave/project/assignments", timeout=2,
                              where=lambda a: "r-hung" in json.dumps(a)) is not None,
              "hung save: the tablet's assignments answered while the save hung")
        # Two Cubase edits behind the hung save: the first is followed and waits for its save, the second
        # waits for the first. The stop gives both up: nothing of them may be reported or saved after it.
        peer.publish(["Flute", "Horn", "Oboe"])
        check(wait_keys(host, "settled-project-capture", {}, timeout=5) is not None, "hung save: first edit")
        time.sleep(0.6)
        peer.publish(["Flute", "Horn", "Oboe", "Cello"])
        time.sleep(0.6)
        stop_after_note(host, performance, "hung save")
        with host.lock:
            names = [e["event"] for e in host.events]
            result = next((e for e in host.events if e["event"] == "command-result" and e.get("request") == "s1"), None)
        check("mapping-save-unfinished" in names and "stopped" in names and
              names.index("mapping-save-unfinished") < names.index("stopped"),
              f"hung save: the unfinished save reported before stopped: {names[-6:]}")
        check(result is not None and result["success"] is False, f"hung save: the save's command answered: {result}")
        # The stop's give-up is final: the saves it gave up are neither settled nor reported afterwards, and
        # no destructor waits for them again. (Fault fixed: the edit was reported as followed after
        # "stopped", the waiting list followed and saved, and the host ended 3 s later still.)
        after = names[names.index("stopped") + 1:] if "stopped" in names else []
        check(after == [], f"hung save: events after stopped: {after}")
    finally:
        tablet.close()
        performance.close()
        peer.close()


def seconds(value):
    return f"{value:.2f} s" if value is not None else "never"


def an_export_to_a_hung_folder(path, work, slow):
    """An export to a folder whose syncs never end (a network share that stopped answering: `slow`, the fsync
    interposer, hangs that folder alone), the profile's own disk healthy: a Cubase edit 0.5 s later is
    followed, shown and saved within a few seconds, the front end's next edit goes through, the export's
    command waits for its write and is told once as unwritten after 5 s, and the stop silences the held note
    at once, answers the export as failed before "stopped" and exits within its deadline. (Fault found: the
    export held every later save of the profile behind it: the edit was not saved, no state was shown for
    8 s, the front end's edits were refused as stale and the stop gave the edit up.)"""
    standin = prepare(work)
    peer = RemoteScriptPeer(standin, tracks=["Flute", "Oboe"])
    port = free_port()
    share = os.path.join(work, "share")
    os.makedirs(share)
    exported = os.path.join(share, "Symphony.json")
    sync = os.path.join(work, "slow-sync")
    with open(sync, "w") as setting:
        setting.write(f"hung {os.path.realpath(share)}")
    host = start(path, work, standin, port, "--midi", environment=slowed(slow, sync))
    check(host.wait_for("midi-ready") is not None, "hung export: midi-ready")
    check(host.wait_for("cubase-listening", input=FEEDBACK) is not None, "hung export: cubase-listening")
    context, state = all_tracks_added(host, peer, "hung export", bound=False)
    profile = state["profilePath"]
    placed = lambda rows: [(r["index"], r["name"]) for r in rows]

    performance = standin.reader(PERFORMANCE)
    tablet = Tablet(host, port)
    try:
        tablet.send("/quillweave/midi/event", "noteOn", 1, 60, 100)
        played = performance.receive(5)
        check(played is not None and played[0] & 0xF0 == 0x90, f"hung export: the note was played: {played}")

        host.send(json.dumps({"action": "export", "request": "e1", "project": context["project"],
                              "window": context["window"], "path": exported}))
        export_sent = time.monotonic()
        time.sleep(0.5)
        # Horn inserted above Oboe: followed, Oboe's row moves to 3.
        peer.publish(["Flute", "Horn", "Oboe"])
        edited = time.monotonic()
        shown = on_disk = None
        while (shown is None or on_disk is None) and time.monotonic() - edited < 4.0:
            if shown is None and placed(last_rows(host)) == [(1, "Flute"), (3, "Oboe")]:
                shown = time.monotonic() - edited
            if on_disk is None:
                try:
                    with open(profile, encoding="utf-8") as file:
                        if json.load(file)["trackIndexToName"] == {"1": "Flute", "3": "Oboe"}:
                            on_disk = time.monotonic() - edited
                except (OSError, ValueError, KeyError):
                    pass
            time.sleep(0.02)
        check(shown is not None, f"hung export: the edit's state not shown within 4 s: {placed(last_rows(host))}")
        check(on_disk is not None, "hung export: the edit not in the profile on the disk within 4 s")

        # The front end edits with the revision it was shown: Oboe's row removed, answered once saved.
        with host.lock:
            revision = [e for e in host.events if e["event"] == "mapping-state"][-1]["revision"]
        host.send(json.dumps({"action": "remove", "request": "r1", "project": context["project"],
                              "window": context["window"], "revision": str(revision), "indices": [3]}))
        removed = host.wait_for("command-result", request="r1", timeout=5)
        check(removed is not None and removed.get("success") is True,
              f"hung export: the front end's edit after the export: {removed}")

        told = wait_keys(host, "mapping-detail", {"title": "Mappings not exported yet"},
                         timeout=max(0.0, export_sent + 8.0 - time.monotonic()))
        told_after = time.monotonic() - export_sent if told else None
        with host.lock:
            early = [e for e in host.events if e["event"] == "command-result" and e.get("request") == "e1"]
        check(not early, f"hung export: answered while its write hangs: {early}")
        check(told is not None and told_after > 4.9 and exported in told.get("detail", ""),
              f"hung export: told as unwritten after {seconds(told_after)}: {told}")
        # Told once: a moment more for a repeat before the stop.
        time.sleep(1.0)

        silenced, code, exited = stop_after_note(host, performance, "hung export")
        with host.lock:
            names = [e["event"] for e in host.events]
            answer = next((i for i, e in enumerate(host.events)
                           if e["event"] == "command-result" and e.get("request") == "e1"), None)
            result = host.events[answer] if answer is not None else None
            details = [e.get("title") for e in host.events if e["event"] == "mapping-detail"]
        stopped = names.index("stopped") if "stopped" in names else None
        check(result is not None and result["success"] is False and stopped is not None and answer < stopped,
              f"hung export: the export answered as failed before stopped: {result}, {names[-6:]}")
        check(stopped is None or names[stopped + 1:] == [],
              f"hung export: events after stopped: {names[stopped + 1:] if stopped is not None else []}")
        check(details.count("Mappings not exported yet") == 1 and "Mappings not saved yet" not in details,
              f"hung export: told of the export once, of no save: {details}")
        # The profile's saves had all ended: only the export's own failure tells of what the stop gave up.
        check("mapping-save-unfinished" not in names, f"hung export: a save reported unfinished: {names[-6:]}")
        print(f"hung export: the edit 0.5 s after it shown after {seconds(shown)}, on the disk after "
              f"{seconds(on_disk)}; the export told unwritten after {seconds(told_after)}, "
              f"{'not answered' if result is None else 'answered as ' + ('written' if result['success'] else 'failed')}"
              f"; the held note "
              f"silenced after {seconds(silenced)}, exit {code} after {exited:.2f} s; a save given up at the stop: "
              f"{'yes' if 'mapping-save-unfinished' in names else 'no'}", flush=True)
    finally:
        tablet.close()
        performance.close()
        peer.close()


def a_pipe_in_the_profiles_place(path, work):
    """A pipe that no one writes, put in a project's profile place before the host opens the project: the
    host refuses to read it and goes on, shows the profile as one that could not be read, and never
    replaces the pipe. (Fault found: the read of the profile waited for a writer on the host's loop, and the
    host stood still for good.)"""
    standin = prepare(work)
    port = free_port()
    profile = profile_of_a_first_run(path, work, standin, port)
    if profile is None:
        return
    os.remove(profile)
    os.mkfifo(profile)
    performance = standin.reader(PERFORMANCE)
    host = start(path, work, standin, port, "--midi")
    tablet = None
    try:
        check(host.wait_for("midi-ready") is not None, "pipe: midi-ready")
        check(host.wait_for("project-context", available=True) is not None, "pipe: project-context")
        state = None
        deadline = time.time() + 10
        while state is None and time.time() < deadline:
            with host.lock:
                state = next((e for e in host.events if e["event"] == "mapping-state"
                              and "could not be read" in (e.get("recovery") or "")), None)
            time.sleep(0.05)
        check(state is not None, f"pipe: a recovery message for the profile: {last_rows(host)}")
        tablet = Tablet(host, port)
        tablet.send("/quillweave/midi/event", "noteOn", 1, 60, 100)
        played = performance.receive(5)
        check(played is not None and played[0] & 0xF0 == 0x90, f"pipe: a live note played: {played}")
        host.send("stop")
        code, errors = host.finish(timeout=10)
        check(code == 0, f"pipe: exit {code}: {errors}")
        check(stat.S_ISFIFO(os.lstat(profile).st_mode), "pipe: the pipe in the profile's place was replaced")
    finally:
        if tablet is not None:
            tablet.close()
        performance.close()


def failed_follow_shows_the_disk(path, work):
    """A followed Cubase edit whose save fails is put back: the front end is shown the rows the disk holds
    and the save's failure as the hold, and the edit is not reported as followed. The save is made to fail
    by a folder in the backup's place (the save's rename onto it fails, whoever runs the test). (Fault fixed:
    the follow was reported and its moved rows kept, though the disk never got them.)"""
    standin = prepare(work)
    peer = RemoteScriptPeer(standin, tracks=["Flute", "Oboe"])
    port = free_port()
    host = start(path, work, standin, port)
    check(host.wait_for("cubase-listening", input=FEEDBACK) is not None, "failed follow: cubase-listening")
    # Answered when its save has ended: the profile and its backup are on the disk.
    context, state = all_tracks_added(host, peer, "failed follow")
    placed = lambda rows: [(r["index"], r["name"]) for r in rows]
    check(wait_rows(host, lambda rows: placed(rows) == [(1, "Flute"), (2, "Oboe")]),
          f"failed follow: rows mapped: {last_rows(host)}")
    profile = state["profilePath"]
    with open(profile, encoding="utf-8") as file:
        before = json.load(file)["trackIndexToName"]
    check(before == {"1": "Flute", "2": "Oboe"}, f"failed follow: the rows saved: {before}")

    backup = profile + ".backup"
    with open(backup, "rb") as file:
        backup_bytes = file.read()
    if os.path.isdir(backup):
        shutil.rmtree(backup)
    elif os.path.lexists(backup):
        os.remove(backup)
    os.makedirs(os.path.join(backup, "in-the-way"))
    try:
        # Horn inserted above Oboe: the host follows the edit (Oboe to row 3) and its save fails.
        peer.publish(["Flute", "Horn", "Oboe"])
        deadline = time.time() + 15
        failed = None
        while failed is None and time.time() < deadline:
            with host.lock:
                states = [e for e in host.events if e["event"] == "mapping-state"]
            if states and states[-1].get("recovery"):
                failed = states[-1]
            else:
                time.sleep(0.05)
        check(failed is not None, f"failed follow: a state with the save's failure: {last_rows(host)}")
        # Any correction still to come has a moment to arrive; the last state is the one the user sees.
        time.sleep(0.5)
        with host.lock:
            shown = [e for e in host.events if e["event"] == "mapping-state"][-1]
            followed = [e for e in host.events
                        if e["event"] == "mapping-detail" and e.get("title") == "Mappings followed Cubase edit"]
        message = f"Mappings could not be saved: Could not write {backup}: Is a directory"
        check(placed(shown["rows"]) == [(1, "Flute"), (2, "Oboe")],
              f"failed follow: the rows the disk holds are shown: {shown['rows']}")
        check(shown.get("recovery") == message, f"failed follow: the recovery message: {shown.get('recovery')!r}")
        check(shown.get("structuralReview") == message,
              f"failed follow: the recovery message as hold: {shown.get('structuralReview')!r}")
        check(not followed, f"failed follow: reported as followed: {followed}")
        with open(profile, encoding="utf-8") as file:
            saved = json.load(file)["trackIndexToName"]
        check(saved == before, f"failed follow: the profile on disk kept the rows before the edit: {saved}")

        # The disk healed (the backup back as it was: the profile before the tracks were added), the user
        # recovers, as the message asks. The profile it replaces holds the user's rows: it is kept beside it,
        # named in the result and in a detail event, and the hold goes with the message. (Fault fixed: the
        # rows were thrown away, and the message stayed as the hold.)
        shutil.rmtree(backup)
        with open(backup, "wb") as file:
            file.write(backup_bytes)
        host.send(json.dumps({"action": "recover", "request": "r1", "project": context["project"],
                              "window": context["window"], "revision": str(shown["revision"])}))
        recovered = host.wait_for("command-result", request="r1")
        kept = recovered.get("keptAside") if recovered else None
        check(recovered is not None and recovered.get("success") is True and kept,
              f"failed follow: the recovery's result names a kept copy: {recovered}")
        if kept:
            check(os.path.basename(kept).startswith(os.path.basename(profile) + ".before-recovery-"),
                  f"failed follow: the copy's name says what it is: {kept}")
            with open(kept, encoding="utf-8") as file:
                check(json.load(file)["trackIndexToName"] == before, "failed follow: the copy holds the user's rows")
            check(wait_keys(host, "mapping-detail", {"title": "Replaced mappings kept"}, timeout=5) is not None
                  and kept in json.dumps([e for e in host.events if e["event"] == "mapping-detail"]),
                  "failed follow: a detail event names the kept copy")
        check(wait_rows(host, lambda rows: rows == []), f"failed follow: the backup's profile shown: {last_rows(host)}")
        with host.lock:
            shown = [e for e in host.events if e["event"] == "mapping-state"][-1]
        check(not shown.get("recovery") and not shown.get("structuralReview"),
              f"failed follow: message and hold gone after the recovery: {shown.get('recovery')!r} "
              f"{shown.get('structuralReview')!r}")
        host.send("stop")
        code, errors = host.finish()
        check(code == 0, f"failed follow: exit {code}: {errors}")
    finally:
        shutil.rmtree(backup, ignore_errors=True)
        peer.close()


def beyond_the_window_limit(path, work):
    """A project window with more child windows than the inventory lists: a plain "hello" binds nothing, and
    the user is told that activating the project's window binds it (not to check the port); an activation
    binds, and "refresh-midi" with the window still in front binds the pulsing script again."""
    standin = prepare(work, children=200)
    peer = RemoteScriptPeer(standin, tracks=["Flute", "Oboe"])
    port = free_port()
    host = start(path, work, standin, port)
    check(host.wait_for("cubase-listening", input=FEEDBACK) is not None, "limit: cubase-listening")
    check(host.wait_for("project-context", available=True) is not None, "limit: project-context")

    peer.hello()
    waiting = host.wait_for("cubase-waiting", timeout=15)
    check(waiting is not None and waiting.get("detail") == ACTIVATION_ADVICE,
          f"limit: waiting text: {waiting}")
    check(not peer.commands_of("bind"), "limit: a plain hello bound the script")
    check(wait_keys(host, "cubase-waiting", {"detail": PORT_ADVICE}, timeout=0.1) is None,
          "limit: the port's advice while the script waits for its bind")

    peer.activate()
    check(peer.wait_for_command("bind"), "limit: an activation in the project's window binds")
    check(host.wait_for("settled-project-capture") is not None, "limit: captured after the activation")

    captures = count(host, "settled-project-capture")
    host.send(json.dumps({"action": "refresh-midi"}))
    deadline = time.time() + 15
    while count(host, "cubase-listening") < 2 and time.time() < deadline:
        time.sleep(0.05)
    check(count(host, "cubase-listening") == 2, "limit: reopened by refresh-midi")
    check(peer.wait_for_command("bind", count=2, timeout=15), "limit: bound again after refresh-midi")
    deadline = time.time() + 15
    while count(host, "settled-project-capture") == captures and time.time() < deadline:
        time.sleep(0.05)
    check(count(host, "settled-project-capture") > captures, "limit: captured again after refresh-midi")
    check(count(host, "cubase-error") == 0, f"limit: no link error: {host.events}")

    host.send("stop")
    code, errors = host.finish()
    check(code == 0, f"limit: exit {code}: {errors}")
    peer.close()


def refusal_keeps_the_link(path, work):
    """A workspace refusal (the saved project's profile belongs to another project) is reported once and
    never closes the MIDI link."""
    standin = prepare(work)
    port = free_port()

    # A first run writes the profile of "Symphony"; it is then made another project's.
    profile_path = profile_of_a_first_run(path, work, standin, port)
    if profile_path is None:
        return
    with open(profile_path, encoding="utf-8") as profile:
        content = json.load(profile)
    content["projectPath"] = "quillweave-cubase-project://name/another"
    with open(profile_path, "w", encoding="utf-8") as profile:
        json.dump(content, profile)

    # The second run shows an untitled project, which is then saved as "Symphony" in the same window.
    write_windows(work, "Untitled1")
    host = start(path, work, standin, port)
    check(host.wait_for("project-context", available=True) is not None, "untitled project")
    check(host.wait_for("cubase-listening") is not None, "cubase-listening")
    time.sleep(0.5)
    write_windows(work, "Symphony")
    refused = host.wait_for("cubase-error")
    check(refused is not None and "belongs to a different project" in refused.get("error", ""),
          f"refusal reported: {refused}")
    # A link closed by the refusal would reopen 5 s later.
    time.sleep(6.5)
    check(count(host, "cubase-error") == 1, f"reported once: {[e for e in host.events if e['event'] == 'cubase-error']}")
    check(count(host, "cubase-listening") == 1, "the link stayed open")
    check(wait_keys(host, "project-context", {"name": "Symphony"}) is not None, "the saved project is shown")
    host.send("stop")
    code, errors = host.finish()
    check(code == 0, f"exit {code}: {errors}")


def failure_paths(runner, path, work):
    """Under Wine: no ports and no Cubase windows; the link's failure is reported with its text, retried,
    and the host runs on. A mapping folder that cannot be made ends the host at start-up."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    port = free_port()
    # On Linux the setup helper stand-in fails, as a missing or broken helper does on Windows.
    standin = StandIn(os.path.join(work, "standin"))
    os.makedirs(os.path.join(standin.folder, "midi"))
    with open(os.path.join(standin.folder, "midi", "helper-mode"), "w") as mode:
        mode.write("fail 3")
    env = dict(standin.environment(), LOCALAPPDATA=os.path.join(work, "local"))
    host = Host(runner, path, "--cubase", "--no-discovery", "--listen-port", str(port), "--seconds", "0", env=env)
    error = host.wait_for("cubase-error")
    check(error is not None and error.get("error"), f"cubase-error: {error}")
    listening = host.wait_for("listening")
    check(listening is not None and listening.get("navigationEnabled") is True, f"listening: {listening}")
    tablet = Tablet(host, port)
    tablet.send("/quillweave/navigation/direct/select", "nav-1", "BANK-X")
    reply = tablet.wait_for("/quillweave/navigation/direct/result")
    check(reply == ["nav-1", "BANK-X", 0, 0, "", "This bank has no current mapping in the Cubase project."],
          f"navigation refused: {reply}")
    host.send("stop")
    code, errors = host.finish()
    check(code == 0, f"exit {code}: {errors}")
    tablet.close()

    if runner:
        # Wine sets LOCALAPPDATA itself from its prefix, whatever the caller's environment says; the unit
        # tests cover a folder that cannot be made there.
        return
    blocked = os.path.join(work, "blocked")
    with open(blocked, "w") as file:
        file.write("x")
    host = Host(runner, path, "--cubase", "--no-discovery", "--listen-port", str(free_port()), "--seconds", "0",
                env=dict(os.environ, LOCALAPPDATA=blocked))
    code, errors = host.finish()
    check(code == 1 and errors.startswith("OrvikConnection: ") and errors.count("\n") == 1,
          f"unmakeable mapping folder: exit {code}, {errors!r}")
    check(host.events == [], f"no events before the failure: {host.events}")


# ---- An import previews and transfers ------------------------------------------------------------------

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Data", "ExpressionMaps")
IMPORT_MAPS = ["Cello True Legato.expressionmap", "Viola True Legato.expressionmap"]
IMPORT_FOLDER = os.path.join(CORPUS, "Soundiron", "Hyperion Strings Elements")
UNSET_NOTE = '<int name="data1" value="-1" />'


def with_remote_notes(text):
    """The copy Cubase saves once every slot has a remote key: the k-th remote trigger plays note k % 128
    (the published maps have none, so only such copies import)."""
    k = 0
    at = text.find('name="remote"')
    while at != -1:
        data1 = text.find(UNSET_NOTE, at)
        check(data1 != -1, "every remote trigger of the corpus map has an unset note")
        if data1 == -1:
            break
        text = text[:data1] + f'<int name="data1" value="{k % 128}" />' + text[data1 + len(UNSET_NOTE):]
        k += 1
        at = text.find('name="remote"', at + 1)
    return text


def playable(text):
    """(name, note) of each slot with a name that is neither blank nor "---", in slot order."""
    names = []
    for slot in text.split('class="PSoundSlot"')[1:]:
        member = slot.find('<member name="name">')
        if member != -1:
            lead = '<string name="s" value="'
            start = slot.index(lead, member) + len(lead)
            names.append(slot[start:slot.index('"', start)])
    return [{"name": n, "note": k % 128} for k, n in enumerate(names) if n.strip() and n != "---"]


def receive_job(tablet, timeout=10):
    """One job's begin, chunks and end as the tablet receives them; None when a packet is missing."""
    deadline = time.time() + timeout
    packets = []
    while time.time() < deadline:
        for index, (address, arguments) in enumerate(tablet.received):
            if address.startswith("/quillweave/articulationset/import/"):
                packets.append((address.rsplit("/", 1)[1], arguments))
                del tablet.received[index]
                break
        else:
            tablet.socket.settimeout(0.2)
            try:
                tablet.received.append(osc.decode(tablet.socket.recvfrom(65536)[0]))
            except socket.timeout:
                pass
            continue
        if packets[-1][0] == "end":
            return packets
    return None


def import_previews_and_transfers(path, work):
    """The front end previews a folder of expression maps, imports it, and the tablet receives every
    bank as begin, chunks and end, acknowledges it, and the transfer's final report follows."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    maps = os.path.join(work, "maps")
    os.makedirs(maps)
    expected = {}
    for name in IMPORT_MAPS:
        with open(os.path.join(IMPORT_FOLDER, name), encoding="utf-8") as original:
            text = with_remote_notes(original.read())
        with open(os.path.join(maps, name), "w", encoding="utf-8", newline="") as copy:
            copy.write(text)
        expected[name] = playable(text)

    standin = StandIn(work)
    standin.make_ports()
    write_windows(work, "Symphony")
    port = free_port()
    host = start(path, work, standin, port)
    check(host.wait_for("listening") is not None, "import: listening")
    context = host.wait_for("project-context", available=True)
    check(context is not None, "import: project-context")
    tablet = Tablet(host, port)

    host.send(json.dumps({"action": "expression-preview", "request": "p1", "paths": [maps]}))
    preview = host.wait_for("expression-preview")
    check(preview is not None and preview.get("count") == len(IMPORT_MAPS), f"preview: {preview}")
    if preview is None:
        tablet.close()
        host.send("stop")
        host.finish()
        return
    check(context is None or (preview.get("project") == context.get("project")
                              and preview.get("window") == context.get("window")),
          f"preview names the project window: {preview.get('project')} {preview.get('window')}")
    banks = preview.get("banks", [])
    check(sorted(len(b["articulations"]) for b in banks) == sorted(len(v) for v in expected.values())
          and all(b["articulations"] in expected.values() for b in banks),
          f"preview banks with their remote notes: {banks}")
    check(count(host, "command-result") == 0, "a preview reports no command-result")

    host.send(json.dumps({"action": "expression-import", "request": "i1", "token": preview["token"],
                          "destination": "workspaceOnly"}))
    files = []
    for job in range(len(IMPORT_MAPS)):
        packets = receive_job(tablet)
        check(packets is not None, f"job {job}: begin, chunks and end received")
        if packets is None:
            break
        begin, chunks, end = packets[0], packets[1:-1], packets[-1]
        check(begin[0] == "begin" and len(begin[1]) == 9, f"job {job}: begin {begin}")
        job_id, file_name, size, number = begin[1][0], begin[1][1], begin[1][2], begin[1][3]
        check(begin[1][4] == "workspaceOnly", f"job {job}: destination {begin[1][4]}")
        check([c[0] for c in chunks] == ["chunk"] * number
              and [c[1][:3] for c in chunks] == [[job_id, i, number] for i in range(number)],
              f"job {job}: {number} chunks in order")
        plist = "".join(c[1][3] for c in chunks)
        check(len(plist.encode("utf-8")) == size and plist.startswith("<?xml"),
              f"job {job}: {size} bytes of property list")
        check(end[1][:3] == [job_id, file_name, "workspaceOnly"], f"job {job}: end {end}")
        files.append(file_name)
        tablet.send("/quillweave/articulationset/import/ack", job_id, "ok", "", "Imported")
    check(len(set(files)) == len(IMPORT_MAPS), f"one job per map: {files}")

    report = host.wait_for("expression-import", complete=True)
    check(report is not None and report.get("imported") == len(IMPORT_MAPS) and report.get("failed") == []
          and report.get("message") == f"Imported {len(IMPORT_MAPS)} bank(s); 0 failed.",
          f"final report: {report}")
    check(count(host, "command-result") == 0, "an import reports no command-result")
    check(tablet.wait_for("/quillweave/workspace/snapshot/request") is not None,
          "the tablet is asked for its workspace after the import")
    host.send("stop")
    code, errors = host.finish()
    check(code == 0, f"import: exit {code}: {errors}")
    tablet.close()


def main():
    runner, path, work = sys.argv[1], sys.argv[2], sys.argv[3]
    slow = sys.argv[4] if len(sys.argv) > 4 else ""
    if not runner and not slow:
        sys.exit("host_cubase: a Linux run needs the path of libOrvikSlowSync.so after WORKDIR")
    try:
        failure_paths(runner, path, os.path.join(work, "failures"))
        if not runner:
            main_road(path, os.path.join(work, "main-road"))
            stop_after_a_settled_list(path, os.path.join(work, "stop"))
            stop_while_a_save_hangs(path, os.path.join(work, "hung-save"), slow)
            an_export_to_a_hung_folder(path, os.path.join(work, "hung-export"), slow)
            a_pipe_in_the_profiles_place(path, os.path.join(work, "pipe-profile"))
            failed_follow_shows_the_disk(path, os.path.join(work, "failed-follow"))
            beyond_the_window_limit(path, os.path.join(work, "limit"))
            refusal_keeps_the_link(path, os.path.join(work, "refusal"))
            import_previews_and_transfers(path, os.path.join(work, "import"))
    finally:
        for host in started:
            if host.process.poll() is None:
                host.process.kill()
    if failures:
        sys.exit(1)
    print("host cubase: ok")


if __name__ == "__main__":
    main()
