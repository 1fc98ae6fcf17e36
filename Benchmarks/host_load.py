#!/usr/bin/env python3
"""Live performance through the optimised host under load, beside a plain UDP relay in the same run.

A scripted tablet sends "/quillweave/midi/event" note-ons at a fixed rate to the host, which plays them on
the stand-in "Quill-Weave MIDI" port; a monitor on that port stamps each message as it arrives. The same
sender then drives a relay of a few lines (UDP in, Unix datagram out), the least any forwarder can cost on
this machine. Each event carries its sequence number in its note and velocity, so lateness and losses
are counted per event. Then a scheduled note run is timed against its own first note.

Last, what a composer feels while Cubase is edited: the host runs with the Cubase link on a bound project
of 1,023 tracks, every one linked to a tablet bank, while the scripted MIDI Remote peer inserts a track,
moves it, renames it and deletes it again, about three edits a second, each followed by the bridge through
reconciliation, a save and a publication of the full mapping state; meanwhile the tablet plays 1,000
events/s. Then a few more edits with the tablet silent, each timed until its mapping state. The live events'
latency is set against the run without Cubase at the same rate, and against a second host without Cubase to
which the tablet sends the same events at the same moments. That second host takes the events of the run
without Cubase too, for as long: each run wakes two hosts for every event, which alone makes their p99
later than one host's. Beside them, what the measure spreads with no Cubase on either side: the two hosts
at the same moments in the run without Cubase, and the second host in the one run against the other. The
host's longest main-loop turn (its wait for a datagram left out) is read from its turn statistics
(ORVIK_TURN_STATISTICS), which only the benchmark build's variant OrvikConnectionMeasured writes: the editing
run drives that variant, the other hosts are the shipped program.

The measurement's own threads that do long stretches of work run under the system's idle policy from the
editing run on, so that they take no processor from a host being measured: the readers of the hosts' event
lines and the scripted Cubase (its answers to the host, and its edits while the tablet plays). This
machine's scheduler puts a thread that wakes on a processor that is running another and lets it wait for the
rest of that one's slice (2.8 ms): their work, the stand-ins' own and not the host's, made either host late
by one to two milliseconds now and then. The tablet's sender, which must keep its pace, the monitors, which
must empty the port's short queue as fast as the host fills it (a full one holds up the host's writes), and
the relay, which is measured, run as they did. The time each host's loop waited for a processor in the
editing run is reported beside its latency.

Then the same editing run on a disk whose every sync takes a second (libOrvikSlowSync.so, an fsync
interposer built with the benchmarks, preloaded into the host once the project is bound), while the tablet
also asks for mappings and assignments and the front end saves: no main-loop turn may take over 10 ms, and no
live event may wait for a save. Last, a hung disk: first a Cubase edit while an export to a folder whose
syncs never end hangs (the interposer hangs that folder alone), timed until its mapping state is shown
(bound: 2 s) and until the profile on the disk holds it; then, that export still hanging, a stop while a save
hangs for good (every sync now never ends) with two Cubase edits waiting behind it: how soon the held note
is silenced (bound: 1 s), how long the host takes to exit (bound: 4.5 s), whether the export is answered
before "stopped", and whether anything follows "stopped" (bound: nothing).

usage: host_load.py HOST_FOLDER   (the folder holds OrvikConnection, OrvikConnectionMeasured, the stand-in
                                   setup helper and libOrvikSlowSync.so)
Prints figures; exits 2 on a wrong command line (a folder without either program among them), and non-zero
otherwise when the host cannot be driven at all or when a bound of the hung disk is broken."""
import base64
import gc
import json
import multiprocessing
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "Tests", "Scripts"))
import osc  # noqa: E402
from host_cubase import write_windows  # noqa: E402
from host_session import Host, free_port  # noqa: E402
from remote_script_peer import RemoteScriptPeer, numbered  # noqa: E402
from standin_midi import PERFORMANCE, StandIn  # noqa: E402

RATES = (1000, 5000)
SECONDS_PER_RATE = 2.0
DISTINCT = 128 * 127  # note and velocity 1-127 name one event

CUBASE_RATE = 1000
CUBASE_SECONDS = 8.0
CUBASE_TRACKS = 1023  # one inserted track makes the largest list a project may have
IDLE_EDITS = 8
SLOW_SYNC = 1.0  # seconds each sync takes in the run on a slow disk
SLOW_LIBRARY = "libOrvikSlowSync.so"
HUNG_EXIT_LIMIT = 30.0  # a host that has not exited this long after "stop" is killed
# Bounds of the runs on a hung disk, in seconds; a broken one is printed at once and fails the run at its end.
HUNG_EXIT_BOUND = 4.5  # the host's stop deadline is 3 s
SILENCE_LIMIT = 1.0  # a held note is silenced as soon as "stop" is read, whatever the disk does
EXPORT_EDIT_LIMIT = 2.0  # a Cubase edit's state follows its settling within a few turns, whatever an export waits for
# Turns longer than this are reported one by one: nine tenths of the gap between two of the tablet's
# events at CUBASE_RATE, so that such a turn holds up an event more often than not.
LONG_TURN = 0.0009


# Set when the editing run begins: from then on the measurement's threads that do long stretches of work
# stand aside, each the next time it works. Before it, while the host binds the project and links its
# tracks, they answer and read as they always did, so that a busy machine slows the run down but never
# starves a step the run waits for.
editing = threading.Event()
_aside = threading.local()


# What the hung-disk runs found over their bounds.
broken = []


def bound(kept, text):
    if not kept:
        broken.append(text)
        print(f"  bound broken: {text}", flush=True)


def stand_aside():
    """Once the editing run has begun, lets the calling thread run only where no other thread wants the
    processor (Linux's idle policy; elsewhere, or where the system refuses, it runs as it did)."""
    if not editing.is_set() or getattr(_aside, "done", False):
        return
    _aside.done = True
    if hasattr(os, "SCHED_IDLE"):
        try:
            os.sched_setscheduler(0, os.SCHED_IDLE, os.sched_param(0))
        except OSError:
            pass


def processor_wait(pid):
    """The time in seconds that the process's first thread, the host's loop, has waited for a processor while
    ready to run, or None where the system does not tell."""
    try:
        with open(f"/proc/{pid}/task/{pid}/schedstat") as stats:
            return int(stats.read().split()[1]) * 1e-9
    except (OSError, IndexError, ValueError):
        return None


class AsideHost(Host):
    """A Host whose event lines are read aside once the editing run has begun."""

    def parse(self, line):
        stand_aside()
        return super().parse(line)


class AsidePeer(RemoteScriptPeer):
    """The scripted MIDI Remote peer, answering and pulsing aside once the editing run has begun (its edits
    then are made aside by their thread)."""

    def on_command(self, command):
        stand_aside()
        super().on_command(command)

    def pulse(self, versions=None):
        stand_aside()
        super().pulse(versions)


def identity(sequence):
    sequence %= DISTINCT
    return sequence % 128, 1 + sequence // 128


class Monitor:
    """Stamps every datagram that reaches a socket with the time the kernel queued it, converted to the
    system's monotonic clock (perf_counter, the same in every process), so that neither the sender's
    pacing nor a moment in which the monitor's own process is not scheduled moves a stamp."""

    TIMESTAMPNS = 35  # SO_TIMESTAMPNS and SCM_TIMESTAMPNS on Linux

    def __init__(self, sock):
        sock.setsockopt(socket.SOL_SOCKET, Monitor.TIMESTAMPNS, 1)
        self.control, child = multiprocessing.Pipe()
        self.process = multiprocessing.Process(target=Monitor._run, args=(sock, child), daemon=True)
        self.process.start()
        self.log = []
        self.arrivals = {}

    @staticmethod
    def _realtime_offset():
        """The system clock minus the monotonic clock, read where the two readings lie closest together."""
        best = None
        for _ in range(50):
            before = time.perf_counter()
            real = time.clock_gettime(time.CLOCK_REALTIME)
            after = time.perf_counter()
            if best is None or after - before < best[0]:
                best = (after - before, real - (before + after) / 2)
        return best[1]

    @staticmethod
    def _run(sock, control):
        gc.disable()
        offset = Monitor._realtime_offset()
        log = []
        while True:
            ready, _, _ = select.select([sock, control], [], [], 0.5)
            if sock in ready:
                data, ancillary, _, _ = sock.recvmsg(65536, 64)
                at = time.perf_counter()
                for level, kind, value in ancillary:
                    if level == socket.SOL_SOCKET and kind == Monitor.TIMESTAMPNS and len(value) >= 16:
                        seconds, nanoseconds = struct.unpack("qq", value[:16])
                        at = seconds + nanoseconds * 1e-9 - offset
                log.append((at, data))
            if control in ready:
                if control.recv() == "stop":
                    return
                control.send(log)
                log = []

    def collect(self):
        """Takes what arrived since the last collection."""
        self.control.send("collect")
        self.log = self.control.recv()
        self.arrivals = {}
        for at, data in self.log:
            if len(data) == 3 and data[0] & 0xF0 == 0x90:
                self.arrivals.setdefault((data[1], data[2]), at)

    def stop(self):
        self.control.send("stop")
        self.process.join(timeout=2)


def send_paced(destinations, rate, count, encode):
    """Sends count datagrams at rate per second to each (socket, address) of destinations; returns each
    destination's send times. With several, each event goes to all of them at once, in turns first to one
    and then to another. The sending runs in a process of its own: a thread of this one (the scripted
    Cubase building a full track list, the reading of the host's large event lines) holds the interpreter
    for milliseconds at a time, and a sender held up that long catches up in a burst that no tablet sends,
    which the host then plays one per turn."""
    receiving, sending = multiprocessing.Pipe(duplex=False)
    process = multiprocessing.Process(target=_send_paced, args=(destinations, rate, count, encode, sending),
                                      daemon=True)
    process.start()
    sending.close()
    sent = receiving.recv()
    process.join()
    return sent


def _send_paced(destinations, rate, count, encode, result):
    gc.disable()
    sent = [[] for _ in destinations]
    order = list(range(len(destinations)))
    start = time.perf_counter()
    for sequence in range(count):
        due = start + sequence / rate
        # Sleeping until shortly before the due time leaves the core to the others; the last stretch is
        # spun.
        ahead = due - time.perf_counter() - 0.0003
        if ahead > 0:
            time.sleep(ahead)
        while time.perf_counter() < due:
            pass
        data = encode(sequence)
        for at in order:
            sock, target = destinations[at]
            sent[at].append(time.perf_counter())
            sock.sendto(data, target)
        order.append(order.pop(0))
    result.send(sent)
    result.close()


def figures(sent, monitor, settle=0.5):
    time.sleep(settle)
    monitor.collect()
    latencies = []
    for sequence, at in enumerate(sent):
        arrived = monitor.arrivals.get(identity(sequence))
        if arrived is not None:
            latencies.append((arrived - at) * 1e6)
    latencies.sort()
    lost = len(sent) - len(latencies)

    def percentile(p):
        return latencies[min(len(latencies) - 1, int(p * len(latencies)))] if latencies else float("nan")

    return percentile(0.50), percentile(0.99), lost


def monitor_on(reader):
    """A Monitor of a stand-in reader's socket, with room for a burst."""
    reader.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    return Monitor(reader.socket)


def forward(relay_in, writer):
    while True:
        data = relay_in.recv(65536)
        # The event's note and velocity are its last two arguments.
        writer.send(bytes([0x90, data[-5], data[-1]]))


def event(sequence):
    note, velocity = identity(sequence)
    return osc.encode("/quillweave/midi/event", "noteOn", 1, note, velocity)


def tablet_peer(host, port):
    """A tablet socket that the host has taken as its peer, or None."""
    tablet = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tablet.bind(("127.0.0.1", 0))
    tablet.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
    tablet.sendto(osc.encode("/ping", tablet.getsockname()[1]), ("127.0.0.1", port))
    if host.wait_for("peer-connected") is None:
        tablet.close()
        return None
    return tablet


def main():
    arguments = sys.argv[1:]
    if arguments in (["-h"], ["--help"]):
        print(__doc__)
        return
    def usage_error(why):
        print(f"host_load: {why}usage: host_load.py HOST_FOLDER (see --help)", file=sys.stderr)
        sys.exit(2)

    if len(arguments) != 1 or arguments[0].startswith("-"):
        usage_error("")
    program, measured = (os.path.join(arguments[0], name) for name in ("OrvikConnection", "OrvikConnectionMeasured"))
    for path in (program, measured):
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            usage_error(f"no {os.path.basename(path)} program in {arguments[0]!r}; ")
    slow = os.path.abspath(os.path.join(arguments[0], SLOW_LIBRARY))
    if not os.path.isfile(slow):
        usage_error(f"no {SLOW_LIBRARY} in {arguments[0]!r}; ")
    work = tempfile.mkdtemp(prefix="orvik-load-")
    try:
        # A second host without Cubase, to which the tablet sends the same events at the same moments: in the
        # run with Cubase (this machine's latency moves from one second to the next, and the run before it
        # may have met another phase of it), and in the run without Cubase at the same rate, so that both
        # wake two hosts for each event.
        second = plain_host(program, os.path.join(work, "twin"))
        plain = run(program, os.path.join(work, "plain"), second)
        cubase_run(measured, os.path.join(work, "cubase"), plain, second)
        # The editing run ended its second host: the run on a slow disk has one of its own.
        cubase_run(measured, os.path.join(work, "slow-disk"), plain, plain_host(program, os.path.join(work, "twin2")),
                   slow=slow)
        hung_stop(program, os.path.join(work, "hung"), slow)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if broken:
        sys.exit(f"host_load: {len(broken)} bound(s) broken: " + "; ".join(broken))


def plain_host(program, work):
    """A host without Cubase, playing on its stand-in port, with a monitor of that port and a tablet it
    has taken as its peer: (stand-in, host, port, monitor, tablet)."""
    os.makedirs(work)
    standin = StandIn(work)
    port = free_port()
    host = AsideHost("", program, "--midi", "--no-discovery", "--listen-port", str(port), "--seconds", "0",
                     env=standin.environment())
    if host.wait_for("listening") is None or host.wait_for("midi-ready", timeout=1) is None:
        host.process.kill()
        sys.exit("host_load: the host did not start with its MIDI port")

    host_monitor = monitor_on(standin.reader(PERFORMANCE))

    tablet = tablet_peer(host, port)
    if tablet is None:
        host.process.kill()
        sys.exit("host_load: no peer-connected")
    return standin, host, port, host_monitor, tablet


def run(program, work, second):
    """The runs without Cubase; returns the host's (p50, p99) at the rate of the run with Cubase, whose events
    go to the second host as well, for as long as there, and the second host's p99 then."""
    standin, host, port, host_monitor, tablet = plain_host(program, work)
    _, _, twin_port, twin_monitor, twin_tablet = second

    # The relay: UDP in, Unix datagram out, as little work as forwarding can be.
    relay_in = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    relay_in.bind(("127.0.0.1", 0))
    relay_in.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    relay_monitor = monitor_on(standin.reader(None, key="relay-monitor"))
    relay_out = standin.writer(None, key="relay-monitor")

    relay = multiprocessing.Process(target=forward, args=(relay_in, relay_out), daemon=True)
    relay.start()

    print("host under load (Release build, stand-in MIDI port; latency from send to arrival, microseconds)")
    compared = None
    for rate in RATES:
        count = int(rate * SECONDS_PER_RATE)
        beside = rate == CUBASE_RATE
        destinations = [(tablet, ("127.0.0.1", port))]
        host_monitor.collect()
        if beside:
            destinations.append((twin_tablet, ("127.0.0.1", twin_port)))
            twin_monitor.collect()
        events = int(rate * CUBASE_SECONDS) if beside else count
        sent, *twin_sent = send_paced(destinations, rate, events, event)
        host_p50, host_p99, host_lost = figures(sent, host_monitor)
        twin_text = ""
        if beside:
            twin_p50, twin_p99, twin_lost = figures(twin_sent[0], twin_monitor, settle=0)
            compared = (host_p50, host_p99, twin_p99)
            twin_text = f" (a second host beside it: p50 {twin_p50:.0f} p99 {twin_p99:.0f} lost {twin_lost})"
        host_count = len(sent)
        relay_monitor.collect()
        [sent] = send_paced([(tablet, relay_in.getsockname())], rate, count, event)
        relay_p50, relay_p99, relay_lost = figures(sent, relay_monitor)
        ratio = host_p50 / relay_p50 if relay_p50 > 0 else float("nan")
        print(f"  {rate:>5} events/s: host x {host_count} p50 {host_p50:.0f} p99 {host_p99:.0f} lost {host_lost}"
              f"{twin_text}; relay x {count} p50 {relay_p50:.0f} p99 {relay_p99:.0f} lost {relay_lost}; p50 ratio "
              f"{ratio:.2f}")
    relay.terminate()
    relay.join(timeout=2)

    # A scheduled run: 200 detached notes 10 ms apart (the shortest interval a run may have), timed
    # against its first note-on.
    interval = 0.010
    notes = [36 + (i % 48) for i in range(200)]
    schedule = {"version": 1, "runID": "load-run", "startDelayNanoseconds": 0,
                "intervalNanoseconds": int(interval * 1e9), "gateNanoseconds": int(interval * 1e9 / 2),
                "overlapNanoseconds": 0, "legato": False, "channelOneBased": 3, "velocity": 77, "notes": notes}
    host_monitor.collect()
    sent_at = time.perf_counter()
    tablet.sendto(osc.encode("/quillweave/midi/run/schedule", json.dumps(schedule)), ("127.0.0.1", port))
    host.wait_for("midi-run-finished", runID="load-run", timeout=10)
    time.sleep(0.2)
    host_monitor.collect()
    onsets = [at for at, data in host_monitor.log if len(data) == 3 and data[0] == 0x92 and data[2] == 77]
    if onsets:
        first = onsets[0]
        lateness = sorted(abs((at - first) - i * interval) * 1e6 for i, at in enumerate(onsets))
        drift = ((onsets[-1] - first) - (len(onsets) - 1) * interval) * 1e6
        print(f"  note run of {len(notes)} notes every {interval * 1e3:.0f} ms: {len(onsets)} played, "
              f"start {(first - sent_at) * 1e6:.0f} after sending, lateness p50 {lateness[len(lateness) // 2]:.0f} "
              f"p99 {lateness[min(len(lateness) - 1, int(0.99 * len(lateness)))]:.0f}, drift at the last note "
              f"{drift:.0f}")
    else:
        print("  note run: no note reached the port")

    host.send("stop")
    host.finish()
    host_monitor.stop()
    relay_monitor.stop()
    return compared


class QuietHost(AsideHost):
    """A Host whose reader leaves the mapping-state lines (some 200 KB each for a full project) as they came,
    to be read once the run is over: decoding them while the tablet plays loads the machine in the run with
    Cubase only, and on this machine that alone made the host wake later for the tablet's events."""

    STATE = b'{"event":"mapping-state"'

    def parse(self, line):
        if line.startswith(self.STATE):
            stand_aside()
            return {"event": "mapping-state", "line": line}
        return super().parse(line)


def decoded(event):
    return json.loads(event["line"]) if "line" in event else event


def cubase_bank(name):
    return {"uuid": "BANK-" + name, "name": name, "sectionName": "All", "articulationCount": 1,
            "articulationNames": ["Legato"]}


def cubase_edit(peer, k):
    """The k-th edit of the cycle: a track inserted, moved, renamed and deleted again."""
    [lambda: peer.insert_track(10, f"Inserted {k}"),
     lambda: peer.move_track(10, 500),
     lambda: peer.rename_track(500, f"Renamed {k}"),
     lambda: peer.delete_track(500)][k % 4]()


def edit_cubase(peer, stopping, edits):
    """Edits over and over; each list is offered again once it may settle, as the script's refreshes
    would."""
    stand_aside()
    k = 0
    while not stopping.is_set():
        cubase_edit(peer, k)
        edits.append(time.time())
        k += 1
        if stopping.wait(0.27):
            break
        peer.publish()
        stopping.wait(0.03)


def edit_idle(host, peer, first):
    """The same edits with the tablet silent, whose host waits up to 100 ms for a datagram in a turn: each
    edit's time from the script's new list to the mapping state that follows it, in seconds. The list
    settles when it comes again a quarter of a second later, and the host reads the script's messages
    in its turns only, so that part is the protocol's; the rest is the bridge's steps."""
    times = []
    for k in range(first, first + IDLE_EDITS):
        with host.lock:
            seen = len(host.events)
        edited = time.time()
        cubase_edit(peer, k)
        time.sleep(0.27)
        peer.publish()
        published = None
        while published is None and time.time() - edited < 10:
            time.sleep(0.001)
            with host.lock:
                if any(e["event"] == "mapping-state" for e in host.events[seen:]):
                    published = time.time()
        times.append(published - edited if published else float("inf"))
        time.sleep(0.3)
    return times


def slowed(env, slow, work):
    """The environment with the slow disk preloaded, and the file that sets how slow its syncs are (absent
    until the run writes it: no delay)."""
    setting = os.path.join(work, "slow-sync")
    return dict(env, LD_PRELOAD=slow, ORVIK_SLOW_SYNC=setting), setting


def set_sync(setting, text):
    with open(setting + ".tmp", "w") as file:
        file.write(text)
    os.replace(setting + ".tmp", setting)


def ask_while_saving(host, tablet, port, context, stopping, asked):
    """The tablet's mapping requests and the front end's saves while the disk is slow, each of which once
    waited for the save that ran."""
    stand_aside()
    k = 0
    while not stopping.wait(0.25):
        tablet.sendto(osc.encode("/quillweave/orvik/mapping/query", "BANK-Track 1"), ("127.0.0.1", port))
        tablet.sendto(osc.encode("/quillweave/project/assignments/request", f"load-{k}"), ("127.0.0.1", port))
        if k % 4 == 0:
            host.send(json.dumps({"action": "save", "request": f"load-save-{k}", "project": context["project"],
                                  "window": context["window"]}))
        asked.append(time.time())
        k += 1


def latest(sent, monitor):
    """The longest a live event took from its sending to its arrival, in microseconds."""
    times = [monitor.arrivals[identity(sequence)] - at for sequence, at in enumerate(sent)
             if identity(sequence) in monitor.arrivals]
    return max(times) * 1e6 if times else float("nan")


def cubase_run(program, work, plain, second, slow=None):
    _, twin, twin_port, twin_monitor, twin_tablet = second
    os.makedirs(work)
    standin = StandIn(work)
    standin.make_ports()
    write_windows(work, "Symphony")
    peer = AsidePeer(standin, tracks=numbered(CUBASE_TRACKS))
    port = free_port()
    env = dict(standin.environment(), LOCALAPPDATA=os.path.join(work, "local"),
               ORVIK_TURN_STATISTICS=str(LONG_TURN))
    if slow:
        env, setting = slowed(env, slow, work)
    host = QuietHost("", program, "--midi", "--cubase", "--no-discovery", "--listen-port", str(port),
                     "--seconds", "0", env=env)

    def fail(why):
        host.process.kill()
        twin.process.kill()
        peer.close()
        sys.exit("host_load: " + why)

    if host.wait_for("midi-ready") is None or host.wait_for("cubase-listening") is None:
        fail("the host did not start with its MIDI port and the Cubase link")
    context = host.wait_for("project-context", available=True)
    if context is None:
        fail("no Cubase project window")
    peer.hello()
    if host.wait_for("settled-project-capture", timeout=30) is None:
        fail("the project was not bound")
    host_monitor = monitor_on(standin.reader(PERFORMANCE))

    tablet = tablet_peer(host, port)
    if tablet is None:
        fail("no peer-connected")
    library = {"sections": [{"name": "All", "banks": [cubase_bank(name) for name in numbered(CUBASE_TRACKS)]}]}
    # Too large for one datagram: numbered base64 chunks, as the tablet sends a large workspace.
    text = base64.b64encode(json.dumps(library).encode("utf-8")).decode("ascii")
    pieces = [text[at:at + 32000] for at in range(0, len(text), 32000)]
    for index, piece in enumerate(pieces):
        tablet.sendto(osc.encode("/quillweave/workspace/snapshot/chunk", "load-library", str(index), str(len(pieces)),
                                 piece), ("127.0.0.1", port))
    if host.wait_for("workspace-received") is None:
        fail("the tablet's workspace was not received")
    time.sleep(0.5)
    with host.lock:
        revision = decoded([e for e in host.events if e["event"] == "mapping-state"][-1])["revision"]
    asked = time.time()
    host.send(json.dumps({"action": "add-and-assign", "project": context["project"], "window": context["window"],
                          "revision": str(revision)}))
    assigned = host.wait_for("auto-assign", timeout=120)
    assigning = time.time() - asked
    if assigned is None or assigned.get("linked") != CUBASE_TRACKS:
        fail(f"the project's tracks were not all linked: {assigned}")
    # The second host last heard its tablet in the run without Cubase, and drops a peer it has not heard for
    # 20 s: a ping renews the contact (or makes it anew) before the events.
    twin_tablet.sendto(osc.encode("/ping", twin_tablet.getsockname()[1]), ("127.0.0.1", twin_port))
    time.sleep(0.5)

    stopping = threading.Event()
    edits = []
    editor = threading.Thread(target=edit_cubase, args=(peer, stopping, edits), daemon=True)
    asked = []
    asker = None
    if slow:
        set_sync(setting, str(SLOW_SYNC))
        asker = threading.Thread(target=ask_while_saving, args=(host, tablet, port, context, stopping, asked),
                                 daemon=True)
    with host.lock:
        first_event = len(host.events)
    host_monitor.collect()
    twin_monitor.collect()
    waits = [processor_wait(each.process.pid) for each in (host, twin)]
    editing.set()
    started = time.time()
    editor.start()
    if asker:
        asker.start()
    count = int(CUBASE_RATE * CUBASE_SECONDS)
    sent, twin_sent = send_paced([(tablet, ("127.0.0.1", port)), (twin_tablet, ("127.0.0.1", twin_port))],
                                 CUBASE_RATE, count, event)
    stopping.set()
    editor.join(timeout=5)
    if asker:
        asker.join(timeout=5)
    ended = time.time()
    after = [processor_wait(each.process.pid) for each in (host, twin)]
    waits = [b - a if a is not None and b is not None else None for a, b in zip(waits, after)]
    p50, p99, lost = figures(sent, host_monitor)
    slowest = latest(sent, host_monitor)
    twin_p50, twin_p99, twin_lost = figures(sent=twin_sent, monitor=twin_monitor, settle=0)
    time.sleep(0.3)
    idle = sorted(edit_idle(host, peer, len(edits)))
    for each in (host, twin):
        each.send("stop")
        each.finish()
    host_monitor.stop()
    twin_monitor.stop()
    peer.close()
    tablet.close()
    twin_tablet.close()

    if slow:
        set_sync(setting, "0")
    with host.lock:
        during = [decoded(e) for e in host.events[first_event:]]
        statistics = next((e for e in host.events if e["event"] == "turn-statistics"), {})
    states = sum(1 for e in during if e["event"] == "mapping-state" and started <= e["time"] <= ended)
    errors = [e for e in during if e["event"] == "cubase-error"]
    held = [e["structuralReview"] for e in during if e["event"] == "mapping-state" and "structuralReview" in e]
    long_turns = sorted(e["seconds"] for e in during if e["event"] == "long-turn" and started <= e["time"] <= ended)
    disk = f" on a disk whose syncs take {SLOW_SYNC:.0f} s" if slow else ""
    print(f"host with Cubase: adding and linking {CUBASE_TRACKS} tracks (add-and-assign) took {assigning:.2f} s")
    print(f"host with Cubase editing a bound {CUBASE_TRACKS}-track project{disk} ({len(edits)} edits in "
          f"{ended - started:.1f} s, {states} mapping states published; latency in microseconds)")
    if slow:
        with host.lock:
            results = sum(1 for e in during if e["event"] == "command-result")
        print(f"  meanwhile {len(asked)} rounds of the tablet's mapping and assignment requests, "
              f"{(len(asked) + 3) // 4} saves asked for by the front end ({results} results)")
    print(f"  {CUBASE_RATE} events/s x {count}: p50 {p50:.0f} p99 {p99:.0f} longest {slowest:.0f} lost {lost}; "
          f"without Cubase p50 {plain[0]:.0f} p99 {plain[1]:.0f}; p99 ratio {p99 / plain[1]:.2f}")
    print(f"  the same events to a host without Cubase at the same moments: p50 {twin_p50:.0f} p99 {twin_p99:.0f} "
          f"lost {twin_lost}; p99 ratio {p99 / twin_p99:.2f}")
    # What the measure itself spreads, with no Cubase on either side: the same two hosts at the same moments
    # in the run without Cubase, and the second host in the one run against the other.
    print(f"  without Cubase on either side: the two hosts in the run without Cubase, p99 ratio "
          f"{plain[1] / plain[2]:.2f}; the second host here against there, {twin_p99 / plain[2]:.2f}")
    if None not in waits:
        print(f"  the loops' waits for a processor while ready to run: {waits[0] * 1e3:.1f} ms with Cubase, "
              f"{waits[1] * 1e3:.1f} ms without")
    longest = long_turns[-1] * 1e3 if long_turns else 0.0
    print(f"  main-loop turns while editing: {len(long_turns)} over {LONG_TURN * 1e3:.1f} ms, "
          f"{sum(1 for t in long_turns if t > 0.002)} over 2 ms, "
          f"{sum(1 for t in long_turns if t > 0.010)} over 10 ms, longest {longest:.2f} ms "
          f"(whole run: longest {statistics.get('longestTurn', float('nan')) * 1e3:.2f} ms of "
          f"{statistics.get('turns', 0)} turns, binding and Auto Assign included)")
    print(f"  with the tablet silent, from an edit to its mapping state (ms): p50 {idle[len(idle) // 2] * 1e3:.0f}, "
          f"longest {idle[-1] * 1e3:.0f} of {len(idle)} edits")
    if errors or held:
        print(f"  not followed: {len(errors)} link errors {errors[:1]}, {len(held)} held states {held[:1]}")


def hung_stop(program, work, slow):
    """First a Cubase edit 0.5 s after the front end asked for an export to a folder whose syncs never end
    (a network share that stopped answering), the profile's own disk healthy: how soon its mapping state is
    shown and the profile on the disk holds it. Then, that export still hanging, a stop while a save the front
    end asked for hangs for good too, a note held: how soon after "stop" the note is silenced on the port, how
    long the host takes to exit (killed after HUNG_EXIT_LIMIT) and whether the export is answered before
    "stopped"."""
    os.makedirs(work)
    standin = StandIn(work)
    standin.make_ports()
    write_windows(work, "Symphony")
    peer = RemoteScriptPeer(standin, tracks=["Flute", "Oboe", "Horn"])
    port = free_port()
    env, setting = slowed(dict(standin.environment(), LOCALAPPDATA=os.path.join(work, "local")), slow, work)
    share = os.path.join(work, "share")
    os.makedirs(share)
    exported = os.path.join(share, "Symphony.json")
    host = Host("", program, "--midi", "--cubase", "--no-discovery", "--listen-port", str(port), "--seconds", "0",
                env=env)
    try:
        if host.wait_for("midi-ready") is None or host.wait_for("cubase-listening") is None:
            sys.exit("host_load: the host did not start with its MIDI port and the Cubase link")
        context = host.wait_for("project-context", available=True)
        peer.hello()
        if context is None or host.wait_for("settled-project-capture", timeout=30) is None:
            sys.exit("host_load: the project was not bound")
        time.sleep(0.5)
        with host.lock:
            revision = [e for e in host.events if e["event"] == "mapping-state"][-1]["revision"]
        host.send(json.dumps({"action": "add-all", "request": "hung-add", "project": context["project"],
                              "window": context["window"], "revision": str(revision)}))
        added = host.wait_for("command-result", request="hung-add", success=True)
        if added is None:
            sys.exit("host_load: the tracks were not added")
        with host.lock:
            profile = [e for e in host.events if e["event"] == "mapping-state"][-1]["profilePath"]

        set_sync(setting, f"hung {os.path.realpath(share)}")
        host.send(json.dumps({"action": "export", "request": "hung-export", "project": context["project"],
                              "window": context["window"], "path": exported}))
        time.sleep(0.5)
        shown, on_disk = edit_during_export(host, peer, profile)
        print(f"a Cubase edit 0.5 s after an export to a hung folder: its mapping state shown after "
              f"{seconds(shown)}, the profile on the disk holding it after {seconds(on_disk)}")
        bound(shown is not None and shown <= EXPORT_EDIT_LIMIT,
              f"the edit's state during a hung export shown after {seconds(shown)} (bound {EXPORT_EDIT_LIMIT:.0f} s)")
        bound(on_disk is not None, "the edit during a hung export never reached the profile on the disk")

        monitor = monitor_on(standin.reader(PERFORMANCE))
        tablet = tablet_peer(host, port)
        if tablet is None:
            sys.exit("host_load: no peer-connected")
        tablet.sendto(osc.encode("/quillweave/midi/event", "noteOn", 1, 60, 100), ("127.0.0.1", port))
        time.sleep(0.3)
        set_sync(setting, "hung")
        host.send(json.dumps({"action": "save", "request": "hung-save", "project": context["project"],
                              "window": context["window"]}))
        time.sleep(1.0)
        # Two Cubase edits behind the hung save: the first is followed and waits for its save, the second
        # for the first. The stop gives both up, and the export with them.
        for k in range(2):
            peer.insert_track(2, f"Inserted {k}")
            time.sleep(0.27)
            peer.publish()
            time.sleep(0.5)
        monitor.collect()
        stopped_at = time.perf_counter()
        host.send("stop")
        try:
            host.process.wait(timeout=HUNG_EXIT_LIMIT)
            exited = time.perf_counter() - stopped_at
        except subprocess.TimeoutExpired:
            host.process.kill()
            host.process.wait()
            exited = None
        time.sleep(0.2)
        monitor.collect()
        silenced = [at for at, data in monitor.log if data and (data[0] & 0xF0 == 0x80 or (
            data[0] & 0xF0 == 0xB0 and len(data) == 3 and data[1] in (120, 123)) or (
            data[0] & 0xF0 == 0x90 and len(data) == 3 and data[2] == 0))]
        monitor.stop()
        tablet.close()
        with host.lock:
            names = [e["event"] for e in host.events]
            unfinished = "mapping-save-unfinished" in names
            stopped = "stopped" in names
            after = len(names) - names.index("stopped") - 1 if stopped else 0
            answers = [(i, e) for i, e in enumerate(host.events)
                       if e["event"] == "command-result" and e.get("request") == "hung-export"]
        if not answers:
            export = "not answered"
        else:
            at, answer = answers[0]
            export = "answered as " + ("written" if answer.get("success") else "failed") + (
                " before \"stopped\"" if stopped and at < names.index("stopped") else " after \"stopped\"")
        silence = silenced[0] - stopped_at if silenced else None
        ended = f"{exited:.2f} s" if exited is not None else f"not within {HUNG_EXIT_LIMIT:.0f} s (killed)"
        print(f"a stop while a save hangs, two Cubase edits behind it and an export to a hung folder in flight: the "
              f"held note silenced after {f'{silence * 1e3:.0f} ms' if silence is not None else 'never'}, the host "
              f"exited after {ended} (\"stopped\" {'written' if stopped else 'not written'}, the unfinished save "
              f"{'reported' if unfinished else 'not reported'}, the export {export}, {after} events after "
              f"\"stopped\")")
        bound(silence is not None and silence <= SILENCE_LIMIT,
              f"the held note silenced after {f'{silence:.3f} s' if silence is not None else 'never'} at a hung "
              f"stop (bound {SILENCE_LIMIT:.1f} s)")
        bound(exited is not None and exited <= HUNG_EXIT_BOUND,
              f"the host exited after {ended} at a hung stop (bound {HUNG_EXIT_BOUND} s)")
        bound(stopped and after == 0, f"a hung stop: \"stopped\" {'written' if stopped else 'not written'}, "
                                      f"{after} events after it")
    finally:
        if host.process.poll() is None:
            host.process.kill()
        peer.close()


def edit_during_export(host, peer, profile):
    """A track inserted above Oboe in the project of Flute, Oboe and Horn while an export hangs: the seconds
    from the edit until its mapping state is shown and until the profile at `profile` holds it, each None
    when not within 10 s. The list settles when it comes again a quarter of a second later, as in the editing run."""
    edited = time.time()
    peer.insert_track(2, "Inserted during the export")
    time.sleep(0.27)
    peer.publish()
    followed = {"1": "Flute", "3": "Oboe", "4": "Horn"}
    shown = on_disk = None
    while (shown is None or on_disk is None) and time.time() - edited < 10:
        if shown is None:
            with host.lock:
                states = [e for e in host.events if e["event"] == "mapping-state"]
            if states and {str(r["index"]): r["name"] for r in states[-1]["rows"]} == followed:
                shown = time.time() - edited
        if on_disk is None:
            try:
                with open(profile, encoding="utf-8") as file:
                    if json.load(file)["trackIndexToName"] == followed:
                        on_disk = time.time() - edited
            except (OSError, ValueError, KeyError):
                pass
        time.sleep(0.005)
    return shown, on_disk


def seconds(value):
    return f"{value:.2f} s" if value is not None else "never"


if __name__ == "__main__":
    main()
