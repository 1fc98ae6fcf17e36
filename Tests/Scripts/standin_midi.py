"""The Linux stand-in's loopback MIDI ports, reached from a script, and the SysEx frame of the MIDI Remote
link. The folder layout is described at the top of Sources/OrvikWindowsNative/posix/MIDI.cpp: one entry
per port under midi/ports (its content is the port's name) and one datagram socket per reader under
midi/readers. Socket paths are reached through /proc/self/fd/<folder descriptor>/<key>, as the native
layer does, since a test folder's own path is often longer than a socket path may be."""
import errno
import json
import os
import socket

FEEDBACK = "Quill-Weave Orvik Feedback"   # script to host
COMMANDS = "Quill-Weave Orvik Commands"   # host to script
PERFORMANCE = "Quill-Weave MIDI"          # host to synthesiser

# The entries the setup helper stand-in makes; it leaves existing ones alone, so making them first is safe.
HELPER_KEYS = {FEEDBACK: "feedback", COMMANDS: "commands", PERFORMANCE: "performance"}

FRAGMENT = 65536
HEADER = bytes([0xF0, 0x7D, 0x51, 0x57, 0x24])
LARGEST_FRAME = 1048576


class StandIn:
    """The stand-in folder named by ORVIK_STANDIN_DIR for the programs under test."""

    def __init__(self, folder):
        self.folder = folder
        self.ports_folder = os.path.join(folder, "midi", "ports")
        self.readers_folder = os.path.join(folder, "midi", "readers")

    def environment(self):
        return dict(os.environ, ORVIK_STANDIN_DIR=self.folder)

    def make_ports(self, names=(FEEDBACK, COMMANDS, PERFORMANCE)):
        """Makes the port entries the setup helper would make (so a reader can be bound before a program
        opens its ports)."""
        os.makedirs(self.ports_folder, exist_ok=True)
        for name in names:
            key = HELPER_KEYS[name]
            temporary = os.path.join(self.ports_folder, "." + key)
            with open(temporary, "w", encoding="utf-8") as entry:
                entry.write(name)
            os.rename(temporary, os.path.join(self.ports_folder, key))

    def ports(self):
        """Port name to entry key."""
        found = {}
        for key in sorted(os.listdir(self.ports_folder)):
            if not key.startswith("."):
                with open(os.path.join(self.ports_folder, key), encoding="utf-8") as entry:
                    found[entry.read()] = key
        return found

    def _address(self, name, key=None):
        os.makedirs(self.readers_folder, exist_ok=True)
        folder = os.open(self.readers_folder, os.O_PATH | os.O_DIRECTORY)
        return folder, f"/proc/self/fd/{folder}/{key or self.ports()[name]}"

    def reader(self, name, key=None):
        """The port's reader: a datagram socket that receives what programs write to the port. With a key,
        a socket of that name beside the readers that no port names (a script's own monitor)."""
        return Reader(self, name, key)

    def writer(self, name, key=None):
        """Writes to the port, as the loopback would pass on what is written to its other end (with a key,
        to the socket of that name, as reader has it)."""
        return Writer(self, name, key)


class Reader:
    def __init__(self, standin, name, key=None):
        self.folder, self.path = standin._address(name, key)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)

    def receive(self, timeout):
        """One datagram (one message or fragment), or None when none came in time."""
        self.socket.settimeout(timeout)
        try:
            return self.socket.recv(FRAGMENT)
        except (socket.timeout, OSError):
            return None

    def close(self):
        try:
            os.unlink(self.path)
        except OSError:
            pass
        self.socket.close()
        os.close(self.folder)


class Writer:
    def __init__(self, standin, name, key=None):
        self.folder, self.path = standin._address(name, key)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)

    def send(self, data):
        """Sends data as fragments of at most 65,536 bytes. False when the port had no reader, so that
        the data was dropped."""
        for offset in range(0, max(len(data), 1), FRAGMENT):
            try:
                self.socket.sendto(data[offset:offset + FRAGMENT], self.path)
            except OSError as error:
                if error.errno in (errno.ENOENT, errno.ECONNREFUSED):
                    return False
                raise
        return True

    def close(self):
        self.socket.close()
        os.close(self.folder)


def encode_frame(message):
    """One JSON object as one SysEx frame: every byte other than A-Z, a-z and 0-9 as "%" and two
    upper-case hex digits. A bytes message is taken as the JSON text itself."""
    text = message if isinstance(message, bytes) else \
        json.dumps(message, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    body = b"".join(bytes([b]) if chr(b).isascii() and chr(b).isalnum() else b"%%%02X" % b for b in text)
    return HEADER + body + b"\xF7"


def decode_frame(frame):
    """The JSON object of one whole frame, or None when it is not a valid frame."""
    if len(frame) > LARGEST_FRAME or not frame.startswith(HEADER) or not frame.endswith(b"\xF7"):
        return None
    body = frame[len(HEADER):-1]
    try:
        value = json.loads(_unescape(body).decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        return None
    return value if isinstance(value, dict) else None


def _unescape(body):
    out = bytearray()
    i = 0
    while i < len(body):
        if body[i] == 0x25:  # "%"
            out.append(int(body[i + 1:i + 3].decode("ascii"), 16))
            i += 3
        else:
            out.append(body[i])
            i += 1
    return bytes(out)


class FrameStream:
    """Reassembles frames from a port's datagrams (a frame may span several); real-time bytes are skipped
    and anything outside a frame is dropped."""

    def __init__(self):
        self.pending = None

    def receive(self, data):
        messages = []
        for byte in data:
            if byte >= 0xF8:
                continue
            if byte == 0xF0:
                self.pending = bytearray([byte])
            elif self.pending is not None:
                self.pending.append(byte)
                if byte == 0xF7:
                    message = decode_frame(bytes(self.pending))
                    if message is not None:
                        messages.append(message)
                    self.pending = None
                elif byte >= 0x80 or len(self.pending) > LARGEST_FRAME:
                    self.pending = None
        return messages
