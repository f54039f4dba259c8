"""A PipeWire sink's monitor recorded by bench/audio/pipewire_monitor_recorder, a native
capture stream that leaves the graph's quantum alone, each buffer dated by its first frame.

The recorder's rule (its source says why): a buffer that arrives in the cycle the driver
started at `now` has its first frame dated now - delay / rate, delay being what the monitor
reports (0 on a null sink). On a null sink that is one quantum after the cycle that rendered
the frame: the monitor hands on in each cycle what the sink rendered in the one before."""

import array
import os
import signal
import subprocess
import tempfile

from monitor_recording import FrameDates

RECORDER_LATENCY = "2048/48000"  # larger than any player asks: the graph keeps its quantum
RECORDER_NODE = "thwack-bench-recorder"  # its node's name in the graph


class NativeMonitorRecording:
    def __init__(self, server, build, rate=48000, channels=2, env=None, latency=RECORDER_LATENCY):
        self.rate = rate
        self.channels = channels
        self._work = tempfile.TemporaryDirectory()
        self._samples = os.path.join(self._work.name, "monitor.f32")
        self._dates = os.path.join(self._work.name, "monitor.dates")
        self._recorder = subprocess.Popen(
            [os.path.join(build, "bench", "audio", "pipewire_monitor_recorder"),
             "--sink", server.sink, "--rate", str(rate), "--channels", str(channels),
             "--latency", latency, "--name", RECORDER_NODE, "--samples", self._samples,
             "--dates", self._dates],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=env if env is not None else server.pipewire_env())
        # It says so once the first buffer has come.
        line = self._recorder.stdout.readline().strip()
        if line != "recording":
            self._recorder.kill()
            self._recorder.wait()
            raise RuntimeError("the native recorder did not start: %s"
                               % self._recorder.stderr.read().strip())

    @property
    def pid(self):
        return self._recorder.pid

    def stop(self):
        """Every sample recorded, interleaved; the frames' FrameDates; and what the recording
        shows of itself: {"summary": the recorder's own line (buffers, frames, the sizes and
        delays seen, the cycles it lost), "after loss": the [first, end) frames of each
        buffer taken after a lost cycle, whose date may be a cycle off}."""
        self._recorder.send_signal(signal.SIGINT)
        _, errors = self._recorder.communicate(timeout=10)
        if self._recorder.returncode != 0:
            raise RuntimeError("the native recorder failed: %s" % errors.strip())
        samples = array.array("f")
        with open(self._samples, "rb") as f:
            samples.frombytes(f.read())
        ends, last_frame_dates, after_loss = [], [], []
        with open(self._dates) as f:
            for line in f:
                first, first_ns, _now, _delay, _ticks, frames, _rate, lost = (
                    int(v) for v in line.split())
                if frames == 0:
                    continue
                if lost:
                    after_loss.append((first, first + frames))
                ends.append(first + frames)
                # FrameDates dates a read by its last frame.
                last_frame_dates.append(first_ns / 1e9 + (frames - 1) / self.rate)
        self._work.cleanup()
        summary = errors.strip().rpartition("pipewire_monitor_recorder: ")[2]
        return samples, FrameDates(ends, last_frame_dates, self.rate), {
            "summary": summary,
            "after loss": after_loss,
        }
