"""A sink's monitor recorded with parec, each frame dated on the monotonic clock.

parec reads 20 ms at a time, no less than what the server holds at the device: a recorder
with shorter reads makes PulseAudio shorten that for itself. A read arrives once its last
frame has been rendered, so frame i of a read of n frames that arrived at a was rendered at
a - (n - 1 - i) / rate. PipeWire hands the recorder a whole quantum at once; the same rule
dates it."""

import array
import bisect
import math
import signal
import subprocess
import threading
import time


class FrameDates:
    """The date of each recorded frame, from the reads' ends (frames up to each read's end)
    and arrivals."""

    def __init__(self, ends, arrivals, rate):
        self.rate = rate
        self._ends = ends
        # Read j's frame k was rendered at offset[j] + (k + 1) / rate.
        self._offsets = [arrival - end / rate for end, arrival in zip(ends, arrivals)]

    def of(self, frame):
        read = min(bisect.bisect_right(self._ends, frame), len(self._ends) - 1)
        return self._offsets[read] + (frame + 1) / self.rate

    def first_at_or_after(self, when):
        """The first frame dated at or after `when`, or None."""
        for read, end in enumerate(self._ends):
            offset = self._offsets[read]
            if offset + end / self.rate >= when:
                start = self._ends[read - 1] if read else 0
                frame = math.ceil((when - offset) * self.rate) - 1
                return min(max(start, frame), end - 1)
        return None


class MonitorRecording:
    def __init__(self, server, rate=48000, channels=2, fragment_msec=20, env=None):
        self.rate = rate
        self.channels = channels
        self._parec = subprocess.Popen(
            ["parec", "-d", server.sink + ".monitor", "--rate=%d" % rate,
             "--channels=%d" % channels, "--format=float32le",
             "--latency-msec=%d" % fragment_msec, "--raw"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=env if env is not None else server.env())
        self._reads = []  # (arrival, bytes)
        self._thread = threading.Thread(target=self._collect, daemon=True)
        self._thread.start()

    def _collect(self):
        while True:
            data = self._parec.stdout.read1(1 << 20)
            if not data:
                return
            self._reads.append((time.monotonic(), data))

    def stop(self):
        """Every sample recorded, interleaved, and the frames' FrameDates."""
        self._parec.send_signal(signal.SIGINT)
        self._parec.wait(timeout=10)
        self._thread.join(timeout=10)
        self._parec.stdout.close()
        samples = array.array("f")
        ends = []
        arrivals = []
        frame_bytes = 4 * self.channels
        pending = b""
        for arrival, data in self._reads:
            data = pending + data
            whole = len(data) - len(data) % frame_bytes
            pending = data[whole:]
            if whole:
                samples.frombytes(data[:whole])
                ends.append(len(samples) // self.channels)
                arrivals.append(arrival)
        return samples, FrameDates(ends, arrivals, self.rate)
