#!/usr/bin/env python3
"""Live performance through the optimised host under load, beside a plain UDP relay in the same run.

A scripted tablet sends "/quillweave/midi/event" note-ons at a fixed rate to the host, which plays them on
the stand-in "Quill-Weave MIDI" port; a monitor on that port stamps each message as it arrives. The same
sender then drives a relay of a few lines (UDP in, Unix datagram out), the least any forwarder can cost on
this machine. Each event carries its sequence number in its note and velocity, so lateness and losses
are counted per event. Last, a scheduled note run is timed against its own first note.

usage: host_load.py HOST_FOLDER   (the folder holds OrvikConnection and the stand-in setup helper)
Prints figures; exits non-zero only when the host cannot be driven at all."""
import json
import multiprocessing
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "Tests", "Scripts"))
import osc  # noqa: E402
from host_session import Host, free_port  # noqa: E402

RATES = (1000, 5000)
SECONDS_PER_RATE = 2.0
DISTINCT = 128 * 127  # note and velocity 1-127 name one event


def identity(sequence):
    sequence %= DISTINCT
    return sequence % 128, 1 + sequence // 128


class Monitor:
    """Stamps every datagram that reaches a socket, in a process of its own so that the sender's pacing
    never delays a stamp. perf_counter is the system's monotonic clock, the same in both processes."""

    def __init__(self, sock):
        self.control, child = multiprocessing.Pipe()
        self.process = multiprocessing.Process(target=Monitor._run, args=(sock, child), daemon=True)
        self.process.start()
        self.log = []
        self.arrivals = {}

    @staticmethod
    def _run(sock, control):
        log = []
        while True:
            ready, _, _ = select.select([sock, control], [], [], 0.5)
            if sock in ready:
                log.append((time.perf_counter(), sock.recv(65536)))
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


def send_paced(sock, target, rate, count, encode):
    """Sends count datagrams at rate per second; returns each one's send time."""
    sent = []
    start = time.perf_counter()
    for sequence in range(count):
        due = start + sequence / rate
        while time.perf_counter() < due:
            pass
        sent.append(time.perf_counter())
        sock.sendto(encode(sequence), target)
    return sent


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


def bind_reader(folder, name):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    here = os.getcwd()
    os.chdir(folder)  # socket paths are short: bind relative to the readers' folder
    try:
        sock.bind(name)
    finally:
        os.chdir(here)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    return sock


def forward(relay_in, relay_out, target):
    while True:
        data = relay_in.recv(65536)
        # The event's note and velocity are its last two arguments.
        relay_out.sendto(bytes([0x90, data[-5], data[-1]]), target)


def event(sequence):
    note, velocity = identity(sequence)
    return osc.encode("/quillweave/midi/event", "noteOn", 1, note, velocity)


def main():
    folder = sys.argv[1]
    work = tempfile.mkdtemp(prefix="orvik-load-")
    try:
        run(os.path.join(folder, "OrvikConnection"), work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(program, work):
    env = dict(os.environ, ORVIK_STANDIN_DIR=work)
    port = free_port()
    host = Host("", program, "--midi", "--no-discovery", "--listen-port", str(port), "--seconds", "0", env=env)
    if host.wait_for("listening") is None or host.wait_for("midi-ready", timeout=1) is None:
        host.process.kill()
        sys.exit("host_load: the host did not start with its MIDI port")

    readers = os.path.join(work, "midi", "readers")
    os.makedirs(readers, exist_ok=True)
    ports_folder = os.path.join(work, "midi", "ports")
    ports = {open(os.path.join(ports_folder, key)).read(): key
             for key in os.listdir(ports_folder) if not key.startswith(".")}
    host_monitor = Monitor(bind_reader(readers, ports["Quill-Weave MIDI"]))

    tablet = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tablet.bind(("127.0.0.1", 0))
    tablet.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
    tablet.sendto(osc.encode("/ping", tablet.getsockname()[1]), ("127.0.0.1", port))
    if host.wait_for("peer-connected") is None:
        host.process.kill()
        sys.exit("host_load: no peer-connected")

    # The relay: UDP in, Unix datagram out, as little work as forwarding can be.
    relay_in = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    relay_in.bind(("127.0.0.1", 0))
    relay_in.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    relay_monitor = Monitor(bind_reader(readers, "relay-monitor"))
    relay_out = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    relay_target = os.path.join(readers, "relay-monitor")

    relay = multiprocessing.Process(target=forward, args=(relay_in, relay_out, relay_target), daemon=True)
    relay.start()

    print("host under load (Release build, stand-in MIDI port; latency from send to arrival, microseconds)")
    for rate in RATES:
        count = int(rate * SECONDS_PER_RATE)
        host_monitor.collect()
        sent = send_paced(tablet, ("127.0.0.1", port), rate, count, event)
        host_p50, host_p99, host_lost = figures(sent, host_monitor)
        relay_monitor.collect()
        sent = send_paced(tablet, relay_in.getsockname(), rate, count, event)
        relay_p50, relay_p99, relay_lost = figures(sent, relay_monitor)
        ratio = host_p50 / relay_p50 if relay_p50 > 0 else float("nan")
        print(f"  {rate:>5} events/s x {count}: host p50 {host_p50:.0f} p99 {host_p99:.0f} lost {host_lost}; "
              f"relay p50 {relay_p50:.0f} p99 {relay_p99:.0f} lost {relay_lost}; p50 ratio {ratio:.2f}")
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


if __name__ == "__main__":
    main()
