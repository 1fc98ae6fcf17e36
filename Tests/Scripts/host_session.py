#!/usr/bin/env python3
"""Runs the real host with a fake tablet on loopback and a front end on its standard input and output.

usage: host_session.py RUNNER HOST   (RUNNER is the Wine runner for the Windows build, or "")"""
import json
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
import osc  # noqa: E402

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Host:
    """The host process with its event lines read on a thread of their own."""

    def __init__(self, runner, path, *args, env=None, preexec_fn=None):
        command = ([runner] if runner else []) + [path, *args]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, preexec_fn=preexec_fn)
        self.events = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            event = self.parse(line)
            with self.lock:
                self.events.append(event)

    def parse(self, line):
        """One event line as it is kept in `events`."""
        return json.loads(line)

    def wait_for(self, name, timeout=20, **keys):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                for event in self.events:
                    if event["event"] == name and all(event.get(k) == v for k, v in keys.items()):
                        return event
            if self.process.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.02)
        return None

    def send(self, line):
        self.process.stdin.write(line.encode("utf-8") + b"\n")
        self.process.stdin.flush()

    def finish(self, timeout=30):
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=5)
        return self.process.returncode, self.process.stderr.read().decode("utf-8", "replace")


def tablet_session(runner, path):
    port = free_port()
    env = dict(os.environ, COMPUTERNAME="Studio PC \u266b")
    host = Host(runner, path, "--listen", "--listen-port", str(port), "--no-discovery", "--seconds", "0", env=env)
    listening = host.wait_for("listening")
    check(listening is not None and listening.get("port") == port, f"listening: {listening}")

    tablet = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tablet.bind(("127.0.0.1", 0))
    tablet.settimeout(5)
    tablet_port = tablet.getsockname()[1]
    tablet.sendto(osc.encode("/ping", tablet_port), ("127.0.0.1", port))
    address, arguments = osc.decode(tablet.recvfrom(65536)[0])
    check(address == "/pong", f"first reply {address}")
    if runner:
        # Wine sets COMPUTERNAME itself from the machine's name, whatever the caller's environment says.
        check(len(arguments) == 1 and isinstance(arguments[0], str), f"device name: {arguments}")
    else:
        check(arguments == ["Studio PC \u266b"], f"device name from COMPUTERNAME: {arguments}")
    check(host.wait_for("peer-connected", port=tablet_port, host="127.0.0.1") is not None, "peer-connected")

    tablet.sendto(b"\x01", ("127.0.0.1", port))
    check(host.wait_for("malformed-osc") is not None, "malformed-osc")
    snapshot = json.dumps({"sections": [{"name": "Brass", "banks": []}]})
    tablet.sendto(osc.encode("/quillweave/workspace/snapshot", snapshot), ("127.0.0.1", port))
    received = host.wait_for("workspace-received")
    check(received is not None and received.get("bankCount") == 0, f"workspace-received: {received}")

    host.send('{"action":"network-pause"}')
    check(host.wait_for("network-paused") is not None, "network-paused")
    host.send("  stop  ")
    code, errors = host.finish()
    check(code == 0, f"exit {code}: {errors}")
    check(host.wait_for("stopped", timeout=1) is not None, "stopped")
    tablet.close()


def commands_just_before_stop(runner, path):
    """Fault: a command that came just before "stop" was lost whenever no turn had taken it yet."""
    host = Host(runner, path, "--listen-port", str(free_port()), "--no-discovery", "--seconds", "0")
    check(host.wait_for("listening") is not None, "listening")
    host.process.stdin.write(b'{"action":"network-pause"}\n{"action":"network-resume"}\nstop\n')
    host.process.stdin.flush()
    code, errors = host.finish()
    check(code == 0, f"exit {code}: {errors}")
    names = [event["event"] for event in host.events]
    check(names[-3:] == ["network-paused", "network-resumed", "stopped"], f"events {names}")


def deadline_and_port_conflict(runner, path):
    port = free_port()
    # The first host's deadline leaves room for the second one to start while it still listens: under Wine on
    # a loaded machine a start can take several seconds.
    launched = time.time()
    first = Host(runner, path, "--listen-port", str(port), "--no-discovery", "--seconds", "12")
    check(first.wait_for("listening") is not None, "first host listening")
    second = Host(runner, path, "--listen-port", str(port), "--no-discovery", "--seconds", "3")
    code, errors = second.finish()
    check(code == 1, f"second host exit {code}")
    check(errors.startswith("OrvikConnection: bind UDP: "), f"second host stderr {errors!r}")
    check(errors.endswith("\n") and errors.count("\n") == 1, f"one error line: {errors!r}")
    code, errors = first.finish()
    check(code == 0, f"first host exit {code}: {errors}")
    check(first.wait_for("stopped", timeout=1) is not None, "stopped at the deadline")
    check(time.time() - launched < 12 + 10, "deadline kept")


def bad_options(runner, path):
    for args, text in ((["--seconds", "nan"], "Invalid duration"),
                       (["--peer", "--seconds"], "Missing value for --seconds"),
                       (["--midi", "5"], "Unknown or incomplete option: 5")):
        host = Host(runner, path, *args)
        code, errors = host.finish()
        check(code == 1 and errors == f"OrvikConnection: {text}\n", f"{args}: exit {code}, {errors!r}")
        check(host.events == [], f"{args}: events {host.events}")


def main():
    runner, path = sys.argv[1], sys.argv[2]
    tablet_session(runner, path)
    commands_just_before_stop(runner, path)
    deadline_and_port_conflict(runner, path)
    bad_options(runner, path)
    if failures:
        sys.exit(1)
    print("host session: ok")


if __name__ == "__main__":
    main()
