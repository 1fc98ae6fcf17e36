"""A scripted MIDI Remote peer: plays the Orvik script inside Cubase over the Linux stand-in's loopback
ports. It reads the host's messages on "Quill-Weave Orvik Commands" and writes its own, one JSON object per
SysEx frame, to "Quill-Weave Orvik Feedback".

The conversation it plays: "hello" announces an epoch; the host answers with "bind" and a scope; the
peer then publishes its track list ("snapshot") and selected track ("selection"), each with a sequence
number, and while `keep_alive` is on sends a "pulse" every interval that quotes the latest sequences, so
the host can renew what it holds; a "refresh" makes it publish again; a "select" changes the selected
track and is answered with "navigation". Tests steer it between those steps (a stale pulse, silence,
raw bytes, a changed track list) and read what it received in `commands`.

    standin = StandIn(folder); standin.make_ports()
    peer = RemoteScriptPeer(standin, tracks=["Flute", "Oboe"])
    ... start the program under test, wait until its ports are open ...
    peer.hello()
    ...
    peer.close()"""
import threading
import time

from standin_midi import COMMANDS, FEEDBACK, FrameStream, encode_frame


class RemoteScriptPeer:
    def __init__(self, standin, tracks=(), epoch="E1", driver_revision="peer-1", pulse_interval=0.5):
        self.epoch = epoch
        self.driver_revision = driver_revision
        self.tracks = list(tracks)
        self.selected = 1 if self.tracks else None
        self.scope = None
        self.sequences = {"snapshot": 0, "selection": 0}
        self.pulse_interval = pulse_interval
        self.keep_alive = True
        self.commands = []          # every message the host sent, in order
        self.sent = []              # every datagram that reached the host's reader, in order
        self.lock = threading.RLock()  # taken by the reader, the pulse thread and the test
        self.stopping = threading.Event()
        self.reader = standin.reader(COMMANDS)
        self.writer = standin.writer(FEEDBACK)
        self.threads = [threading.Thread(target=self._read, daemon=True),
                        threading.Thread(target=self._pulse, daemon=True)]
        for thread in self.threads:
            thread.start()

    # ---- what the script says ------------------------------------------------------------------------

    def send(self, message):
        """One message (a dict, or JSON text as bytes) as one frame. False when the host was not reading."""
        return self.send_raw(encode_frame(message))

    def send_raw(self, data):
        with self.lock:
            delivered = self.writer.send(data)
            if delivered:
                self.sent.append(bytes(data))
            return delivered

    def message(self, event, **keys):
        message = {"event": event, "version": 1, "epoch": self.epoch}
        if self.scope is not None:
            message["scope"] = self.scope
        message.update(keys)
        return message

    def hello(self):
        return self.send(self.message("hello", driverRevision=self.driver_revision))

    def publish(self, tracks=None):
        """Sends the track list and the selection, each with a new sequence number."""
        with self.lock:
            if tracks is not None:
                self.tracks = list(tracks)
            self.sequences["snapshot"] += 1
            self.send(self.message("snapshot", sequence=self.sequences["snapshot"], complete=True,
                                   tracks=[{"index": i + 1, "name": n} for i, n in enumerate(self.tracks)]))
            self.publish_selection()

    def publish_selection(self):
        with self.lock:
            self.sequences["selection"] += 1
            selected = self.selected if self.selected and self.selected <= len(self.tracks) else None
            keys = {"valid": True, "index": selected, "name": self.tracks[selected - 1]} if selected else \
                {"valid": False}
            self.send(self.message("selection", sequence=self.sequences["selection"], **keys))

    def pulse(self, versions=None):
        """A pulse quoting the latest sequences, or the given ones (a stale pulse makes the host drop what
        it holds and ask for a refresh)."""
        with self.lock:
            return self.send(self.message("pulse", versions=versions or dict(self.sequences)))

    # ---- what the host says --------------------------------------------------------------------------

    def wait_for_command(self, event, timeout=10, count=1):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                if sum(1 for c in self.commands if c.get("event") == event) >= count:
                    return True
            time.sleep(0.01)
        return False

    def on_command(self, command):
        """Answers one host message; override to play another script."""
        event = command.get("event")
        if command.get("epoch") != self.epoch:
            return
        if event == "bind":
            self.scope = command.get("scope")
            self.publish()
        elif event == "refresh" and command.get("scope") == self.scope:
            self.publish()
        elif event == "select" and command.get("scope") == self.scope:
            index = command.get("index")
            accepted = isinstance(index, int) and 1 <= index <= len(self.tracks) and \
                self.tracks[index - 1] == command.get("name")
            if accepted:
                self.selected = index
                self.publish_selection()
            self.send(self.message("navigation", request=command.get("request"), accepted=accepted))

    def _read(self):
        stream = FrameStream()
        while not self.stopping.is_set():
            data = self.reader.receive(0.05)
            if data is None:
                continue
            for command in stream.receive(data):
                with self.lock:
                    self.commands.append(command)
                self.on_command(command)

    def _pulse(self):
        while not self.stopping.wait(self.pulse_interval):
            if self.keep_alive and self.scope is not None:
                self.pulse()

    def close(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(timeout=5)
        self.reader.close()
        self.writer.close()
