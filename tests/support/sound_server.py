"""A private sound server with a null sink, for tests that need real sound: the server of
scripts/with-sound-server, PulseAudio or PipeWire, kept running for as long as the test needs
it. Its environment reaches that server alone: never the user's own, of either kind."""

import json
import math
import os
import signal
import subprocess
import threading
import time

import overrun

_REPORTED = ("PULSE_SERVER", "PULSE_CLIENTCONFIG", "PIPEWIRE_REMOTE", "THWACK_SOUND_SINK",
             "THWACK_SOUND_SERVER_PID", "THWACK_PULSE_SERVER_PID", "THWACK_SOUND_SERVER_LOG",
             "PIPEWIRE_RUNTIME_DIR")
_REPORT = "for v in %s; do " % " ".join(_REPORTED) + \
          'eval "printf \'%s=%s\\n\' $v \\"\\$$v\\""; done; echo READY; exec cat >/dev/null'


def without_sound_servers(env, scratch):
    """`env` with no sound server to be found, of either kind: the paths the clients are sent
    to, in the folder `scratch`, hold none."""
    env = dict(env)
    env["PULSE_SERVER"] = "unix:" + os.path.join(scratch, "no-pulse-server-here")
    env["PIPEWIRE_REMOTE"] = os.path.join(scratch, "no-pipewire-server-here")
    return env


def server_kind_of(server_name):
    """The kind of server that calls itself `server_name` (pactl info's "Server Name")."""
    if server_name == "pulseaudio":
        return "pulseaudio"
    return "pipewire" if "on PipeWire" in server_name else None


class SoundServer:
    def __init__(self, source_dir, rate=48000, channels=2, sample_format="float32le",
                 channel_map=None, log_level="error", kind=None, pulse=True):
        """`channel_map` names the positions as pactl does ("front-left,front-right,..."),
        None for the server's standard one; `kind` is "pulseaudio" or "pipewire"; `pulse`
        False is PipeWire alone, with nothing serving the PulseAudio protocol (no pactl)."""
        script = os.path.join(source_dir, "scripts", "with-sound-server")
        # Read when the server starts, never earlier: CTest names the kind for each copy of a
        # test, and a caller may name it after importing this module.
        self.kind = kind or os.environ.get("THWACK_SOUND_SERVER_KIND", "pulseaudio")
        options = ["--server", self.kind, "--rate", str(rate), "--channels", str(channels),
                   "--format", sample_format, "--log-level", log_level]
        if channel_map is not None:
            options += ["--channel-map", channel_map]
        self.pulse = pulse
        if not pulse:
            options.append("--no-pulse")
        self._wrapper = subprocess.Popen(
            [script] + options + ["--", "sh", "-c", _REPORT],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.rate = rate
        self.channels = channels
        self.values = {}
        for line in self._wrapper.stdout:
            line = line.decode().strip()
            if line == "READY":
                break
            name, _, value = line.partition("=")
            self.values[name] = value
        if "PULSE_SERVER" not in self.values:
            self._wrapper.wait(timeout=10)
            raise RuntimeError("sound server did not start: %s" % self._wrapper.stderr.read().decode())
        self.sink = self.values["THWACK_SOUND_SINK"]
        # The server the program talks to (pipewire itself on PipeWire), and the one serving
        # the PulseAudio protocol (pipewire-pulse there; None without it).
        self.server_pid = int(self.values["THWACK_SOUND_SERVER_PID"])
        pulse_pid = self.values.get("THWACK_PULSE_SERVER_PID")
        self.pulse_server_pid = int(pulse_pid) if pulse_pid else None
        # What the server logs at the level asked for; gone once the server stops.
        self.log_path = self.values["THWACK_SOUND_SERVER_LOG"]
        if not pulse:
            self.name = None
            return
        self.name = self.server_name()
        if server_kind_of(self.name) != self.kind:
            self.stop()
            raise RuntimeError("asked for %s, but the server says it is %r" % (self.kind, self.name))

    def server_name(self):
        """What the server calls itself: "pulseaudio", or "PulseAudio (on PipeWire 1.2.3)"."""
        return next(line.partition(":")[2].strip() for line in self.pactl("info").splitlines()
                    if line.startswith("Server Name:"))

    def pactl(self, *args):
        """What pactl prints for `args` on this server, its labels untranslated."""
        env = self.env()
        env["LC_ALL"] = "C"
        return subprocess.run(["pactl"] + list(args), env=env, capture_output=True, text=True,
                              check=True).stdout

    def stream_rests(self):
        """The server's own word on whether the one stream playing rests: a PipeWire node of
        the program's own that is not running, as pw-dump shows it, for a native stream; a
        corked one, as pactl lists it, for a stream on the PulseAudio protocol."""
        if self.kind == "pipewire":
            dump = json.loads(subprocess.run(["pw-dump"], env=self.pipewire_env(), check=True,
                                             capture_output=True, text=True).stdout)
            states = [node["info"]["state"] for node in dump
                      if node.get("type") == "PipeWire:Interface:Node"
                      and node["info"]["props"].get("node.name") == "thwack"]
            if len(states) == 1:
                return states[0] != "running"
        corked = [line.strip() for line in self.pactl("list", "sink-inputs").splitlines()
                  if line.strip().startswith("Corked:")]
        if len(corked) != 1:
            raise AssertionError("not one stream: %r" % corked)
        return corked[0] == "Corked: yes"

    def stream_fields(self):
        """The fields pactl lists for the playing stream (the sink input), by name, each
        value without its quotes: "Sink Latency" -> "2400 usec", "node.latency" ->
        "256/48000". Empty while no stream is listed."""
        fields = {}
        for line in self.pactl("list", "sink-inputs").splitlines():
            name, _, value = line.strip().partition(" = " if " = " in line else ": ")
            fields[name] = value.strip('"')
        return fields

    def pipewire_env(self, base=None):
        """An environment for PipeWire's own tools (pw-cli, pw-dump) to reach this server."""
        env = self.env(base)
        env["PIPEWIRE_RUNTIME_DIR"] = self.values["PIPEWIRE_RUNTIME_DIR"]
        return env

    def env(self, base=None):
        """`base` (the process's own environment by default) sent to this server, whichever
        protocol a client speaks."""
        env = dict(os.environ if base is None else base)
        for name in ("PULSE_SERVER", "PULSE_CLIENTCONFIG", "PIPEWIRE_REMOTE"):
            env[name] = self.values[name]
        return env

    def stop(self):
        # Ending the wrapper's command makes it stop the server by its PID.
        self._wrapper.stdin.close()
        try:
            overrun.wait(self._wrapper, 15)
        except subprocess.TimeoutExpired:
            self._wrapper.kill()
            self._wrapper.wait()
        for pid in (self.server_pid, self.pulse_server_pid):
            try:
                if pid is not None:
                    os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self._wrapper.stdout.close()
        self._wrapper.stderr.close()


class Recorder:
    """Records the sink's monitor as 32-bit float frames, and dates every frame.

    A chunk holds the frames the server played since the last one it sent, so its last frame
    is dated when it arrives and each earlier one a frame's time before the next. Dating the
    whole chunk by its arrival would be wrong by up to a chunk, and a chunk is one cycle of
    the server: 5 ms here, but PipeWire's cycle is whatever its most demanding client asks
    (or a virtual machine's minimum of 1024 frames), and pipewire-pulse reports no latency
    that would tell."""

    def __init__(self, server, latency_ms=5):
        self.rate = server.rate
        self._frame_bytes = 4 * server.channels
        self._proc = subprocess.Popen(
            [
                "parec",
                "--device=%s.monitor" % server.sink,
                "--raw",
                "--format=float32le",
                "--rate=%d" % server.rate,
                "--channels=%d" % server.channels,
                "--latency-msec=%d" % latency_ms,
            ],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            env=server.env(),
        )
        self.chunks = []  # (monotonic time of arrival, whole frames)
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._collect, daemon=True)
        self._thread.start()

    def _collect(self):
        partial = b""  # a read may end inside a frame
        while True:
            chunk = self._proc.stdout.read1(65536)
            if not chunk:
                return
            arrived = time.monotonic()
            data = partial + chunk
            whole = len(data) - len(data) % self._frame_bytes
            partial = data[whole:]
            if whole:
                with self._lock:
                    self.chunks.append((arrived, data[:whole]))

    def _frames_since(self, since, first_chunk=0):
        """(date of its first frame, the chunk's samples from the first frame dated at or
        after `since`) for each chunk from `first_chunk` that has such frames."""
        import array

        with self._lock:
            chunks = self.chunks[first_chunk:]
        channels = self._frame_bytes // 4
        for arrived, data in chunks:
            if arrived < since:
                continue
            frames = len(data) // self._frame_bytes
            began = arrived - frames / self.rate
            skip = min(frames, max(0, math.ceil((since - began) * self.rate)))
            samples = array.array("f")
            samples.frombytes(data[skip * self._frame_bytes:])
            yield began + skip / self.rate, samples, channels

    def samples_since(self, since):
        """The float samples of the frames dated at or after `since`."""
        import array

        samples = array.array("f")
        for _, part, _ in self._frames_since(since):
            samples.extend(part)
        return samples

    def first_sound_after(self, since, threshold=1e-4, timeout=3.0):
        """The date of the first frame at or after `since` holding a sample louder than
        `threshold`, or None."""
        deadline = time.monotonic() + timeout
        checked = 0
        while time.monotonic() < deadline:
            with self._lock:
                available = len(self.chunks)
            for dated, samples, channels in self._frames_since(since, checked):
                for i, sample in enumerate(samples):
                    if abs(sample) > threshold:
                        return dated + (i // channels) / self.rate
            checked = available
            time.sleep(0.002)
        return None

    def stop(self):
        self._proc.terminate()
        self._proc.wait(timeout=10)
        self._thread.join(timeout=5)
        self._proc.stdout.close()
