#!/usr/bin/python3
"""Key-to-sound latency of the real program, its spread, dropouts and idle cost, on a private
PulseAudio and a private PipeWire, each with a 48 kHz stereo float null sink.

For each hit a key byte is written to the program's pseudo-terminal; the latency runs from
that write to the first sample of the hit at the sink's monitor. Pads 7 and 8 are struck
(their first frame is already loud), spaced further apart than their length plus a random
part of a second, so each key lands at a random phase of the stream's requests. The monitor
is recorded with a 1 ms parec; each recorded frame is dated by the arrival of the read that
brought it plus its place in that read, since PipeWire hands the recorder whole quanta.

At the speaker: a null sink posts to its monitor when it renders, and a sound card's sink
plays that much later, by what the server holds at the device. So the speaker's latency is
the monitor's, less what the server holds past the monitor while the recorder runs, plus
what it holds with the program playing alone (the recorder's 1 ms makes the server shorten
its device latency for itself):
  PulseAudio  the stream's "Sink Latency" as pactl lists it, sampled with the program alone
              and again while recording; the sink's configured latency is shown beside it
  PipeWire    one quantum of the graph with the program alone, as pw-profiler reports the
              cycle; its null sink holds nothing past its monitor
The speaker's figures are the monitor's shifted by the difference of the means; what is held
alone wavers too, by the spread shown beside its mean.

  dropouts    hits with a run of 16 or more exactly silent frames within their first
              200 ms, where the clips never fall silent
  not heard   hits with no sound within 200 ms of their key
  idle        over ten seconds without keys: the program's CPU time and its threads'
              wakeups per second (voluntary context switches; with the involuntary ones,
              the threads preempted by others, in parentheses)

Each server is checked to be the kind it is named for (pactl info) before anything is
measured, and its own name heads its rows.

  bench/audio/measure_latency.py [path/to/thwack] [--hits N] [--servers pulseaudio,pipewire]
                                 [--latency-msec MS,...]

--latency-msec runs each server again with PULSE_LATENCY_MSEC set to each value.
"""

import argparse
import array
import os
import random
import re
import signal
import statistics
import tempfile
import subprocess
import sys
import threading
import time

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))

from frames import FRAME_END  # noqa: E402
from pty_program import PtyProgram  # noqa: E402
from sound_server import SoundServer  # noqa: E402

RATE = 48000
CHANNELS = 2
ONSET = 0.01  # a hit's first frame is far louder than this; silence is exactly 0


class DatedRecorder:
    """The sink's monitor as float frames, each with the time it was played."""

    def __init__(self, server):
        self._proc = subprocess.Popen(
            ["parec", "--device=%s.monitor" % server.sink, "--raw", "--format=float32le",
             "--rate=%d" % RATE, "--channels=%d" % CHANNELS, "--latency-msec=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=server.env())
        self.reads = []  # (arrival, bytes)
        self._thread = threading.Thread(target=self._collect, daemon=True)
        self._thread.start()

    def _collect(self):
        while True:
            data = self._proc.stdout.read1(65536)
            if not data:
                return
            self.reads.append((time.monotonic(), data))

    def stop(self):
        self._proc.terminate()
        self._proc.wait(timeout=10)
        self._thread.join(timeout=5)
        self._proc.stdout.close()

    def frames(self):
        """The left channel of every frame, and each frame's date: the arrival of the read
        that brought it plus its place in that read."""
        left = array.array("f")
        dates = []
        pending = b""
        for arrival, data in self.reads:
            data = pending + data
            whole = len(data) - len(data) % (4 * CHANNELS)
            pending = data[whole:]
            samples = array.array("f")
            samples.frombytes(data[:whole])
            left.extend(samples[0::CHANNELS])
            dates.extend(arrival + i / RATE for i in range(whole // (4 * CHANNELS)))
        return left, dates


def thread_counters(pid):
    """CPU seconds, and voluntary and involuntary context switches, of all the program's
    threads together. A voluntary switch is a wakeup's other half: the thread slept."""
    cpu = voluntary = involuntary = 0
    for task in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, task)
        with open(base + "schedstat") as f:
            cpu += int(f.read().split()[0]) / 1e9
        with open(base + "status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches"):
                    voluntary += int(line.split()[1])
                elif line.startswith("nonvoluntary_ctxt_switches"):
                    involuntary += int(line.split()[1])
    return cpu, voluntary, involuntary


def sampled_ms(read, count=20, every=0.1):
    """`count` readings of `read()`, `every` seconds apart."""
    values = []
    for _ in range(count):
        values.append(read())
        time.sleep(every)
    return values


def pulse_sink_latency_ms(server):
    """The playing stream's "Sink Latency": what the server holds of it at the device now."""
    return int(server.stream_fields()["Sink Latency"].split()[0]) / 1000


def pulse_configured_ms(server):
    found = re.search(r"Latency: \d+ usec, configured (\d+) usec", server.pactl("list", "sinks"))
    return int(found.group(1)) / 1000


def pipewire_quanta_ms(server, seconds=2.0):
    """The duration of each cycle of the graph, from pw-profiler (its fourth column, the
    period the driver's quantum makes, in microseconds)."""
    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, "profiler.log")
        profiler = subprocess.Popen(["pw-profiler", "-o", log], cwd=work,
                                    env=server.pipewire_env(), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        profiler.send_signal(signal.SIGINT)
        profiler.wait(timeout=10)
        with open(log) as f:
            return [int(line.split()[3]) / 1000 for line in f if line.strip()]


def held_at_device_ms(server):
    """What the server holds past the sink's monitor for the program now, as it reports it."""
    if server.kind == "pipewire":
        return [0.0]
    return sampled_ms(lambda: pulse_sink_latency_ms(server))


def held_by_a_card_ms(server):
    """What a sound card's sink would hold past the monitor with the program playing alone."""
    if server.kind == "pipewire":
        return pipewire_quanta_ms(server)
    return sampled_ms(lambda: pulse_sink_latency_ms(server))


def measure(binary, kind, latency_msec, hits, idle_seconds):
    # The server proves it is the kind asked for as it starts; its own name heads the row.
    server = SoundServer(SOURCE_DIR, kind=kind)
    try:
        return server.name, measure_on(server, binary, latency_msec, hits, idle_seconds)
    finally:
        server.stop()


def measure_on(server, binary, latency_msec, hits, idle_seconds):
    env = server.env()
    env["TERM"] = "xterm-256color"
    env.pop("NO_COLOR", None)
    env.pop("PULSE_LATENCY_MSEC", None)
    if latency_msec:
        env["PULSE_LATENCY_MSEC"] = str(latency_msec)
    program = recorder = None
    keys = []
    try:
        program = PtyProgram([binary], env)
        program.read_until(FRAME_END)
        time.sleep(1.0)
        program.drain()
        before = thread_counters(program.pid)
        time.sleep(idle_seconds)
        after = thread_counters(program.pid)
        held_alone = held_by_a_card_ms(server)
        configured = pulse_configured_ms(server) if server.kind == "pulseaudio" else None
        recorder = DatedRecorder(server)
        time.sleep(1.0)
        held_recording = held_at_device_ms(server)
        for i in range(hits):
            program.drain()
            keys.append(time.monotonic())
            program.write(b"7" if i % 2 == 0 else b"8")
            time.sleep(1.5 + random.random() * 0.2)
        time.sleep(0.5)
        program.write(b"q")
        program.read_for(1.0)  # the closing frames, so the program never waits to write
        program.wait()
    finally:
        if recorder is not None:
            recorder.stop()
        if program is not None:
            program.stop()

    left, dates = recorder.frames()
    latencies = []
    dropouts = unheard = 0
    first = 0
    for key in keys:
        # Reads overlap in their dates (a long read's last frames are dated past the next
        # read's arrival), so the first frame dated after the key is searched in order.
        while first < len(dates) and dates[first] < key:
            first += 1
        onset = next((frame for frame in range(first, min(len(left), first + RATE // 5))
                      if abs(left[frame]) >= ONSET), None)
        if onset is None:
            unheard += 1
            continue
        latencies.append((dates[onset] - key) * 1000)
        run = longest = 0
        for sample in left[onset:onset + RATE // 5]:
            run = run + 1 if sample == 0.0 else 0
            longest = max(longest, run)
        dropouts += longest >= 16
    to_speaker = statistics.mean(held_alone) - statistics.mean(held_recording)
    speaker = [latency + to_speaker for latency in latencies]
    cpu, voluntary, involuntary = (b - a for a, b in zip(before, after))
    return {
        "median": statistics.median(latencies),
        "p90": percentile(latencies, 0.9),
        "stdev": statistics.stdev(latencies),
        "speaker_median": statistics.median(speaker),
        "speaker_p90": percentile(speaker, 0.9),
        "held_alone": statistics.mean(held_alone),
        "held_alone_stdev": statistics.pstdev(held_alone),
        "held_recording": statistics.mean(held_recording),
        "configured": configured,
        "dropouts": dropouts,
        "unheard": unheard,
        "idle_cpu": 100 * cpu / idle_seconds,
        "wakeups": voluntary / idle_seconds,
        "switches": (voluntary + involuntary) / idle_seconds,
    }


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[int(round(fraction * (len(ordered) - 1)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(SOURCE_DIR, "build", "thwack"))
    parser.add_argument("--hits", type=int, default=60)
    parser.add_argument("--idle-seconds", type=float, default=10.0)
    parser.add_argument("--servers", default="pulseaudio,pipewire")
    parser.add_argument("--latency-msec", default="10",
                        help="PULSE_LATENCY_MSEC values to run as well; empty for none")
    args = parser.parse_args()
    runs = [None] + [int(v) for v in args.latency_msec.split(",") if v]
    print("| server | `PULSE_LATENCY_MSEC` | held at the device: alone (while recording) "
          "| at the monitor: median, p90 | at the speaker: median, p90 | std. deviation "
          "| hits with gaps | not heard | idle CPU | idle wakeups/s (all switches) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for kind in args.servers.split(","):
        for latency_msec in runs:
            name, r = measure(args.binary, kind, latency_msec, args.hits, args.idle_seconds)
            held = "%.1f ± %.1f ms (%.1f ms)" % (r["held_alone"], r["held_alone_stdev"],
                                                 r["held_recording"])
            if r["configured"] is not None:
                held += ", sink configured %.1f ms" % r["configured"]
            print("| %s | %s | %s | %.1f, %.1f ms | %.1f, %.1f ms | %.2f ms | %d of %d | %d "
                  "| %.2f %% | %.0f (%.0f) |"
                  % (name, latency_msec or "unset", held, r["median"], r["p90"],
                     r["speaker_median"], r["speaker_p90"], r["stdev"], r["dropouts"],
                     args.hits, r["unheard"], r["idle_cpu"], r["wakeups"], r["switches"]),
                  flush=True)


if __name__ == "__main__":
    main()
