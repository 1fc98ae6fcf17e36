"""A scripted MIDI Remote peer: plays the Orvik script inside Cubase over the Linux stand-in's loopback
ports. It reads the host's messages on "Quill-Weave Orvik Commands" and writes its own, one JSON object per
SysEx frame, to "Quill-Weave Orvik Feedback".

The conversation it plays: "hello" announces an epoch; the host answers with "bind" and a scope; the
peer then publishes its track list ("snapshot") and selected track ("selection"), each with a sequence
number, and while `keep_alive` is on sends a "pulse" every interval that quotes the latest sequences, so
the host can renew what it holds; a "refresh" makes it publish again; a "select" changes the selected
track and is answered with "navigation". Tests steer it between those steps (a stale pulse, silence,
raw bytes, a changed track list) and read what it received in `commands`.

Beyond that it plays what a user does in Cubase: track lists of up to 1,024 tracks (`numbered`), inserting,
deleting, moving and renaming tracks, undo (the previous list comes back), selecting a track, a tempo
("tempo", quoted by the pulse once published), a restarted or re-activated script ("hello" or "activate"
with a new epoch) and "deactivate". Navigation answers follow `navigation`: "accept" (select and confirm),
"reject" (answer "accepted" false with `reject_reason`, or without a "reason" when it is None), "ignore"
(no answer, so the host's request times out) or "confirm-only" ("accepted" true but no new selection).
`silent` stops pulses and every answer; `bad_frame(kind)` sends the malformed and stale messages a host must
ignore.

    standin = StandIn(folder); standin.make_ports()
    peer = RemoteScriptPeer(standin, tracks=["Flute", "Oboe"])
    ... start the program under test, wait until its ports are open ...
    peer.hello()
    ...
    peer.close()"""
import json
import threading
import time

from standin_midi import COMMANDS, FEEDBACK, HEADER, FrameStream, encode_frame

MAXIMUM_TRACKS = 1024


def numbered(count, prefix="Track"):
    """`count` distinct track names: "Track 1" to "Track <count>"."""
    return [f"{prefix} {i}" for i in range(1, count + 1)]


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
        self.silent = False         # no pulses and no answers at all, as a script that hangs
        self.navigation = "accept"  # how "select" is answered: accept, reject, ignore or confirm-only
        self.reject_reason = "The track is not visible."
        self.bpm = None             # no "tempo" until publish_tempo
        self.history = []           # earlier (tracks, selected), for undo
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

    def publish(self, tracks=None, complete=True):
        """Sends the track list and the selection, each with a new sequence number (`complete` False marks
        the list unfinished, which a host must not settle)."""
        with self.lock:
            if tracks is not None:
                self.tracks = list(tracks)
            self.sequences["snapshot"] += 1
            self.send(self.message("snapshot", sequence=self.sequences["snapshot"], complete=complete,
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

    def publish_tempo(self, bpm=None):
        """Sends the tempo (the given one becomes current) with a new sequence; pulses quote it from now on.
        Any JSON value may be given, so that a bad "bpm" can be sent too."""
        with self.lock:
            if bpm is not None:
                self.bpm = bpm
            self.sequences["tempo"] = self.sequences.get("tempo", 0) + 1
            return self.send(self.message("tempo", sequence=self.sequences["tempo"], bpm=self.bpm))

    def publish_all(self):
        """The track list, the selection and (once there is one) the tempo, as after a "bind" or "refresh"."""
        with self.lock:
            self.publish()
            if self.bpm is not None:
                self.publish_tempo()

    def activate(self, epoch=None, event="activate"):
        """A new activation ("activate", or "hello" for a restarted script): the epoch changes when one is
        given, and the scope is forgotten until the host binds a new one."""
        with self.lock:
            if epoch is not None:
                self.epoch = epoch
            self.scope = None
            return self.send(self.message(event, driverRevision=self.driver_revision))

    def deactivate(self):
        """The script is deactivated in Cubase: it forgets its scope and stays quiet until activated."""
        with self.lock:
            self.scope = None
            return self.send(self.message("deactivate"))

    def navigate(self, request, accepted, reason=None):
        """One "navigation" answer, as the script would send for the host's "select"."""
        keys = {"request": request, "accepted": accepted}
        if reason is not None:
            keys["reason"] = reason
        return self.send(self.message("navigation", **keys))

    def bad_frame(self, kind):
        """Sends one frame the host must ignore (or, for "partial", a frame cut short). False when the host
        was not reading."""
        good = self.message("selection", sequence=self.sequences["selection"] + 1, valid=True, index=1,
                            name=self.tracks[0] if self.tracks else "Track 1")
        frames = {
            "not-json": encode_frame(b'{"event":"pulse"'),
            "array": encode_frame(json.dumps([good]).encode()),
            "no-event": encode_frame({k: v for k, v in good.items() if k != "event"}),
            "no-version": encode_frame({k: v for k, v in good.items() if k != "version"}),
            "version-2": encode_frame(dict(good, version=2)),
            "version-text": encode_frame(dict(good, version="1")),
            "other-scope": encode_frame(dict(good, scope="00000000-0000-0000-0000-000000000000")),
            "other-epoch": encode_frame(dict(good, epoch=self.epoch + "-old")),
            "no-scope": encode_frame({k: v for k, v in good.items() if k != "scope"}),
            "bad-escape": HEADER + b"%ZZ" + b"\xF7",
            "partial": encode_frame(good)[:-1],
            "outside": bytes([0x01, 0x02, 0x03]),
        }
        return self.send_raw(frames[kind])

    # ---- what the user does in Cubase ----------------------------------------------------------------

    def _edit(self, tracks, selected, publish):
        with self.lock:
            self.history.append((list(self.tracks), self.selected))
            self.tracks = list(tracks)
            self.selected = selected if selected and 1 <= selected <= len(self.tracks) else None
            if publish:
                self.publish()

    def set_tracks(self, tracks, selected=None, publish=True):
        """Replaces the whole track list (undoable); the selection moves to `selected` (none by default)."""
        self._edit(tracks, selected, publish)

    def insert_track(self, position, name, publish=True):
        """Inserts a track at row `position` (1 to n + 1); the selected track keeps its selection."""
        with self.lock:
            tracks = list(self.tracks)
            tracks.insert(position - 1, name)
            selected = self.selected + 1 if self.selected and self.selected >= position else self.selected
            self._edit(tracks, selected, publish)

    def delete_track(self, position, publish=True):
        """Deletes the track at row `position`; deleting the selected track leaves none selected."""
        with self.lock:
            tracks = list(self.tracks)
            del tracks[position - 1]
            selected = self.selected
            if selected == position:
                selected = None
            elif selected and selected > position:
                selected -= 1
            self._edit(tracks, selected, publish)

    def move_track(self, source, destination, publish=True):
        """Moves the track at row `source` to row `destination`; the selection follows its track."""
        with self.lock:
            tracks = list(self.tracks)
            name = tracks.pop(source - 1)
            tracks.insert(destination - 1, name)
            order = list(range(1, len(self.tracks) + 1))
            order.insert(destination - 1, order.pop(source - 1))
            selected = order.index(self.selected) + 1 if self.selected else None
            self._edit(tracks, selected, publish)

    def rename_track(self, position, name, publish=True):
        with self.lock:
            tracks = list(self.tracks)
            tracks[position - 1] = name
            self._edit(tracks, self.selected, publish)

    def undo(self, publish=True):
        """Restores the track list and selection before the last edit. False when there is nothing to undo."""
        with self.lock:
            if not self.history:
                return False
            self.tracks, self.selected = self.history.pop()
            if publish:
                self.publish()
            return True

    def select_track(self, index):
        """The user selects row `index` (None: no track) in Cubase; the script reports it."""
        with self.lock:
            self.selected = index
            self.publish_selection()

    # ---- what the host says --------------------------------------------------------------------------

    def wait_for_command(self, event, timeout=10, count=1):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                if sum(1 for c in self.commands if c.get("event") == event) >= count:
                    return True
            time.sleep(0.01)
        return False

    def commands_of(self, event):
        """The host's messages of one event so far, in order."""
        with self.lock:
            return [c for c in self.commands if c.get("event") == event]

    def wait_until(self, condition, timeout=10):
        """Waits until condition() is true (checked under the lock); False when the time ran out."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                if condition():
                    return True
            time.sleep(0.01)
        return False

    def on_command(self, command):
        """Answers one host message; override to play another script."""
        event = command.get("event")
        if command.get("epoch") != self.epoch or self.silent:
            return
        if event == "bind":
            self.scope = command.get("scope")
            self.publish_all()
        elif event == "refresh" and command.get("scope") == self.scope:
            self.publish_all()
        elif event == "select" and command.get("scope") == self.scope:
            index = command.get("index")
            found = isinstance(index, int) and not isinstance(index, bool) and \
                1 <= index <= len(self.tracks) and self.tracks[index - 1] == command.get("name")
            if self.navigation == "ignore":
                return
            if self.navigation == "reject" or not found:
                # A row that does not hold that name is refused without a reason, as before.
                self.navigate(command.get("request"), False, self.reject_reason if found else None)
                return
            if self.navigation == "accept":
                self.selected = index
                self.publish_selection()
            self.navigate(command.get("request"), True)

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
            with self.lock:
                if self.keep_alive and not self.silent and self.scope is not None:
                    self.pulse()

    def close(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(timeout=5)
        self.reader.close()
        self.writer.close()
