#!/usr/bin/env python3
"""Feeds the command channel probe through a real pipe and checks what it queued.

Usage: command_channel_pipe.py [EMULATOR] PROBE
EMULATOR (the Wine runner on the Windows build) may be empty or left out.
"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time

LIMIT = 65536
QUEUE = 64
HUGE_BYTES = 50 * 1024 * 1024
# Growth allowed while the huge line streams through: its discarded bytes must not be kept.
MEMORY_GROWTH_LIMIT_KIB = 8 * 1024
RUN_SECONDS = 120

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)


def object_line(size, unit="x", margin=0):
    """A JSON object line of exactly `size` bytes (line end excluded)."""
    frame = b'{"p":""}'
    room = size - len(frame) - 2 * margin
    unit_bytes = unit.encode()
    value = unit_bytes * (room // len(unit_bytes))
    value += b"x" * (room - len(value))
    line = b" " * margin + b'{"p":"' + value + b'"}' + b" " * margin
    assert len(line) == size
    return line


def descendants(pid):
    """Every process below `pid` (the Wine runner may leave the program in a child process)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, pending = [], [pid]
    while pending:
        current = pending.pop()
        found.append(current)
        pending.extend(children.get(current, []))
    return found


def peak_memory_kib(root_pid, program_name):
    """VmHWM of the process that runs the probe, or None when it cannot be found."""
    for pid in descendants(root_pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if program_name.encode() not in cmdline.read():
                    continue
            with open(f"/proc/{pid}/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            continue
    return None


class Probe:
    def __init__(self, command, emulated):
        self.emulated = emulated
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr)
        self.output = b""
        self.reading = threading.Thread(target=self._read)
        self.reading.start()
        self.timed_out = False
        self.watchdog = threading.Timer(RUN_SECONDS, self._time_out)
        self.watchdog.start()

    def _time_out(self):
        self.timed_out = True
        self.process.kill()

    def ended_well(self, code):
        """Exit code 0; under Wine, also a SIGKILL the watchdog did not send, or exit code 1, which the probe never
        gives: now and then, in a race inside Wine at process exit that Windows does not have, Wine's server
        kills a program that is already ending, or Wine's client ends it with 1 after a "wine client error"
        line (which the Wine runner leaves out). What the program wrote is checked apart."""
        return code == 0 or (self.emulated and code in (-9, 1) and not self.timed_out)

    def _read(self):
        self.output = self.process.stdout.read()

    def write(self, data):
        """False when the probe no longer reads (it has stopped)."""
        try:
            self.process.stdin.write(data)
            self.process.stdin.flush()
            return True
        except (BrokenPipeError, ConnectionResetError, OSError):
            return False

    def finish(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        code = self.process.wait()
        self.reading.join()
        self.watchdog.cancel()
        self.stderr.seek(0)
        errors = self.stderr.read().decode(errors="replace")
        lines = [json.loads(line) for line in self.output.split(b"\n") if line]
        return code, lines, errors


def run_main(command, program_name, emulated):
    """Every line rule on one run, ending with the stop line; nothing is taken before the end."""
    probe = Probe(command, emulated)
    expected = []

    def send(data, queued=None):
        check(probe.write(data), "the probe stopped reading early")
        if queued is not None:
            expected.append(queued)

    send(b'{"n":"crlf"}\r\n', {"n": "crlf"})
    # A raw 0x1A is not allowed in a JSON string, so the line is dropped, but the input must go on:
    # in text mode the Windows C runtime would take it as the end of input.
    send(b'{"n":"raw-sub","v":"x\x1ay"}\n')
    send(b'{"n":"sub","v":"x\\u001ay"}\n', {"n": "sub", "v": "x\x1ay"})
    exact = object_line(LIMIT, "\u00e9", 2)
    send(exact + b"\n", json.loads(exact))
    exact_crlf = object_line(LIMIT, "\u20ac")
    send(exact_crlf + b"\r\n", json.loads(exact_crlf))
    send(object_line(LIMIT + 1, "\u00e9", 2) + b"\n")
    send(object_line(LIMIT) + b"\r\r\n")

    time.sleep(0.5)
    before = peak_memory_kib(probe.process.pid, program_name)
    send(b'{"n":"huge","v":"')
    block = b"x" * (1024 * 1024)
    for _ in range(HUGE_BYTES // len(block)):
        send(block)
    send(b'"}\n')
    send(b'{"n":"after-huge"}\n', {"n": "after-huge"})
    send(b"   STOP  \n")
    send(b'{"action":"stop"}\n', {"action": "stop"})
    send(b'\n   \n"text"\n7\n[1,2]\n{"a":\n')
    for i in range(70):
        send(b'{"i":%d}\n' % i, {"i": i} if len(expected) < QUEUE else None)
    # The discarded line and everything up to here has gone through the pipe; the peak covers it.
    after = peak_memory_kib(probe.process.pid, program_name)
    send(b' \t stop \r\n{"n":"after-stop"}\n')
    time.sleep(0.2)
    probe.write(b'{"n":"later"}\n')

    code, lines, errors = probe.finish()
    check(probe.ended_well(code), f"probe exit code {code}: {errors}")
    check(len(expected) == QUEUE, "the script queues exactly the bound")
    check(lines[:-1] == expected, f"queued commands differ: got {len(lines) - 1} lines, first difference "
          f"{next((i for i, (a, b) in enumerate(zip(lines, expected)) if a != b), None)}")
    check(lines[-1:] == [{"requested": True}], f"stop was not requested: {lines[-1:]}")
    if before is None or after is None:
        check(False, "the probe's process was not found for the memory check")
    else:
        growth = after - before
        print(f"peak memory {before} KiB before the {HUGE_BYTES >> 20} MB line, {after} KiB after")
        check(growth <= MEMORY_GROWTH_LIMIT_KIB, f"memory grew by {growth} KiB while discarding the huge line")


def run_end_of_input(command, emulated):
    """End of input without stop: the queued commands stay, the last line needs no line feed."""
    probe = Probe(command, emulated)
    probe.write(b'{"n":1}\n{"n":2}\r\n{"n":3}')
    code, lines, errors = probe.finish()
    check(probe.ended_well(code), f"probe exit code {code}: {errors}")
    check(lines == [{"n": 1}, {"n": 2}, {"n": 3}, {"requested": False}], f"end of input: {lines}")


def main():
    arguments = sys.argv[1:]
    if len(arguments) not in (1, 2):
        sys.exit(__doc__)
    probe = arguments[-1]
    emulator = arguments[0] if len(arguments) == 2 and arguments[0] else None
    command = ([emulator] if emulator else []) + [probe]
    program_name = os.path.basename(probe)
    started = time.monotonic()
    run_main(command, program_name, emulator is not None)
    run_end_of_input(command, emulator is not None)
    print(f"{time.monotonic() - started:.1f} s")
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print("command channel over a real pipe: all checks passed")


if __name__ == "__main__":
    main()
