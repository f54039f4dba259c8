#!/usr/bin/python3
"""What the program costs while nobody plays, and what resting costs the first hit after it,
on a private PulseAudio and a private PipeWire (each with a 48 kHz stereo float null sink and
a fresh server per row), the real program (build/thwack) in a pseudo-terminal.

Thread switches a second of the whole process (voluntary and involuntary together, summed
over /proc/<pid>/task/*/status), in three windows of one run:
  playing       10 s of hits, four a second (pads 7 and 8 in turn)
  after         the 10 s right after the last hit, while the stream still plays silence
  resting       the last 10 s of a 40 s pause, once the stream has rested
The server's own process is counted in the same windows (PulseAudio's daemon; PipeWire's
graph daemon, the one that wakes for each cycle), and the server's word on the stream is
read at the end of the pause: PulseAudio's "Corked:" for the program's sink input, the
program's node's state in pw-dump on PipeWire (native stream) or "Corked:" where it plays
through pipewire-pulse. The sink's own state is shown too: the private PulseAudio gets
module-suspend-on-idle, as desktops load it, and WirePlumber suspends idle sinks itself.

The first hit after a pause. The sink's monitor is recorded (parec --latency-msec=20) and
each key dated as it is written to the pseudo-terminal; the delay runs from that write to
the hit's first sample at the monitor. A recorder keeps the sink awake, so it starts only
after the resting window, and the server's figures are shown again with it running (its
process's switches, the sink's state): the first hits here pay the stream's wake, not a
suspended sink's. Each first hit follows a rest (the stream rested, then 2 s more), and a
second hit 1.5 s after it shows the constant delay again. At the speaker is the monitor's
delay plus what a sound card's sink plays later: the sink's configured latency on
PulseAudio, one quantum of the graph on PipeWire (pw-profiler's mean), both read while the
stream is awake after the first of those hits (the recorder alone, with the program's stream
resting, has PipeWire run its graph at the recorder's longer quantum).

With --graph-quantum N (PipeWire), the recorder is a native capture stream at node.latency
N/48000 (bench/audio/pipewire_monitor_recorder, which dates each buffer by the graph's own
clock, as the latency benchmark does): another program that keeps the graph running at N
frames while the program's stream rests. At the speaker is then the monitor's delay, as
there (a card's headroom, 0 by default).

Spreads are p90 - p10 beside median and SD.

  bench/audio/measure_rest.py [--build DIR] [--servers pulseaudio,pipewire] [--first-hits N]
                              [--graph-quantum N]
"""

import argparse
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))

from frames import FRAME_END  # noqa: E402
from monitor_recording import MonitorRecording  # noqa: E402
from native_monitor_recording import NativeMonitorRecording  # noqa: E402
from pty_program import PtyProgram  # noqa: E402
from sound_server import SoundServer  # noqa: E402

RATE = 48000
CHANNELS = 2
ONSET = 0.01  # a hit's first frame is far louder than this; silence is exactly 0
RECORDER_MSEC = 20
PADS = (7, 8)
WINDOW = 10.0
PAUSE = 40.0
PROGRAM_REST_AFTER = 10.0  # the program's own pause before its stream rests


def switches(pid):
    """Voluntary and involuntary switches of all of a process's threads together."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


class Counter:
    """Switches a second of some processes over a window."""

    def __init__(self, pids):
        self.pids = pids
        self.start = time.monotonic()
        self.counts = [switches(pid) for pid in pids]

    def per_second(self):
        elapsed = time.monotonic() - self.start
        return [(switches(pid) - count) / elapsed for pid, count in zip(self.pids, self.counts)]


def stream_word(server):
    """The server's word on the program's stream."""
    if server.kind == "pipewire":
        dump = json.loads(subprocess.run(["pw-dump"], env=server.pipewire_env(),
                                         capture_output=True, text=True, check=True).stdout)
        for node in dump:
            info = node.get("info") or {}
            props = info.get("props") or {}
            if node.get("type") == "PipeWire:Interface:Node" and props.get("node.name") == "thwack":
                return "node %s" % info.get("state")
    corked = [line.strip() for line in server.pactl("list", "sink-inputs").splitlines()
              if line.strip().startswith("Corked:")]
    return ", ".join(corked) or "no stream"


def sink_state(server):
    found = re.search(r"State: (\w+)", server.pactl("list", "sinks"))
    return found.group(1) if found else "?"


def at_the_speaker_ms(server):
    """What a sound card's sink plays later than its monitor."""
    if server.kind == "pipewire":
        with tempfile.TemporaryDirectory() as work:
            profiler = subprocess.Popen(["pw-profiler", "-o", "profiler.log"], cwd=work,
                                        env=server.pipewire_env(), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
            time.sleep(2.0)
            profiler.send_signal(signal.SIGINT)
            profiler.wait(timeout=10)
            with open(os.path.join(work, "profiler.log")) as f:
                quanta = [int(line.split()[3]) / 1000 for line in f if line.strip()]
        return statistics.mean(quanta) if quanta else float("nan")
    found = re.search(r"Latency: \d+ usec, configured (\d+) usec", server.pactl("list", "sinks"))
    return int(found.group(1)) / 1000


def onset_delay_ms(samples, dates, key):
    """From the key to the hit's first sample at the monitor, or None when unheard."""
    frames = len(samples) // CHANNELS
    first = dates.first_at_or_after(key)
    if first is None:
        return None
    onset = next((frame for frame in range(first, min(frames, first + RATE // 2))
                  if abs(samples[frame * CHANNELS]) >= ONSET), None)
    return None if onset is None else (dates.of(onset) - key) * 1000


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[int(round(fraction * (len(ordered) - 1)))] if ordered else float("nan")


def summary(values):
    if not values:
        return "none heard"
    sd = statistics.stdev(values) if len(values) > 1 else float("nan")
    p10, p90 = percentile(values, 0.1), percentile(values, 0.9)
    return "median %.1f, SD %.1f, p10 %.1f, p90 %.1f, spread %.1f ms (n=%d)" % (
        statistics.median(values), sd, p10, p90, p90 - p10, len(values))


def strike(program, keys, pad):
    program.drain()
    keys.append(time.monotonic())
    program.write(b"%d" % pad)


def wait_until_resting(server, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if server.stream_rests():
            return True
        time.sleep(0.25)
    return False


def measure(kind, build, first_hits, graph_quantum):
    binary = os.path.join(build, "thwack")
    server = SoundServer(SOURCE_DIR, kind=kind)
    try:
        if kind == "pulseaudio":
            server.pactl("load-module", "module-suspend-on-idle")
        env = server.env()
        env["TERM"] = "xterm-256color"
        env.pop("NO_COLOR", None)
        env.pop("PULSE_LATENCY_MSEC", None)
        daemon = server.server_pid  # on PipeWire the graph's daemon, not pipewire-pulse
        program = PtyProgram([binary], env)
        recorder = None
        try:
            program.read_until(FRAME_END)
            time.sleep(1.0)
            pids = [program.pid, daemon]
            row = {"server": server.name}
            keys = []
            counter = Counter(pids)
            for i in range(int(WINDOW * 4)):
                strike(program, keys, PADS[i % 2])
                time.sleep(0.25)
            row["playing"] = counter.per_second()
            row["word playing"] = stream_word(server)
            last_hit = time.monotonic()
            counter = Counter(pids)
            time.sleep(WINDOW)
            row["after"] = counter.per_second()
            time.sleep(max(0.0, last_hit + PAUSE - WINDOW - time.monotonic()))
            program.drain()
            counter = Counter(pids)
            time.sleep(WINDOW)
            program.drain()
            row["resting"] = counter.per_second()
            row["word resting"] = stream_word(server)
            row["sink resting"] = sink_state(server)

            native = kind == "pipewire" and graph_quantum
            if native:
                recorder = NativeMonitorRecording(server, build, RATE, CHANNELS,
                                                  latency="%d/%d" % (graph_quantum, RATE))
            else:
                recorder = MonitorRecording(server, RATE, CHANNELS, RECORDER_MSEC, server.env())
            time.sleep(1.0)
            counter = Counter(pids)
            time.sleep(3.0)
            row["resting, recorder on"] = counter.per_second()
            row["sink recorder on"] = sink_state(server)
            row["word recorder on"] = stream_word(server)
            to_speaker = float("nan")
            firsts, seconds = [], []
            rests_seen = 0
            for i in range(first_hits):
                if i > 0:
                    # The stream rests some ten seconds after the last clip ends.
                    rests_seen += wait_until_resting(server, PROGRAM_REST_AFTER + 10.0)
                    time.sleep(2.0)
                else:
                    rests_seen += wait_until_resting(server, 1.0)
                strike(program, firsts, PADS[i % 2])
                if i == 0:
                    # With the stream awake, as it is for the hits: the recorder alone
                    # would have the graph run at its own, longer quantum.
                    time.sleep(0.5)
                    to_speaker = at_the_speaker_ms(server)
                    row["quantum"] = to_speaker if kind == "pipewire" else None
                    if native:
                        to_speaker = 0.0
                    time.sleep(max(0.0, firsts[0] + 1.5 - time.monotonic()))
                else:
                    time.sleep(1.5)
                strike(program, seconds, PADS[(i + 1) % 2])
                time.sleep(1.6)
            program.write(b"q")
            program.read_for(1.0)
            program.wait()
        finally:
            samples = dates = None
            if recorder is not None:
                samples, dates = recorder.stop()[:2]
            program.stop()
        first_ms = [d for d in (onset_delay_ms(samples, dates, k) for k in firsts) if d is not None]
        second_ms = [d for d in (onset_delay_ms(samples, dates, k) for k in seconds)
                     if d is not None]
        row.update({"first": first_ms, "second": second_ms, "to_speaker": to_speaker,
                    "rests seen": rests_seen, "first hits": first_hits})
        return row
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"))
    parser.add_argument("--servers", default="pulseaudio,pipewire")
    parser.add_argument("--first-hits", type=int, default=8)
    parser.add_argument("--graph-quantum", type=int, default=0,
                        help="on PipeWire, record natively at this node.latency (frames at "
                        "48 kHz), keeping the graph there while the program rests")
    args = parser.parse_args()
    with open("/proc/loadavg") as f:
        print("load average at start: %s" % " ".join(f.read().split()[:3]))
    for kind in args.servers.split(","):
        row = measure(kind, args.build, args.first_hits, args.graph_quantum)
        way = ("its own node (native)" if row["word playing"].startswith("node")
               else "the PulseAudio protocol")
        print("== %s; the program's stream on %s" % (row["server"], way))
        for window in ("playing", "after", "resting", "resting, recorder on"):
            program, daemon = row[window]
            print("  %-22s program %6.1f switches/s   server %6.1f switches/s" % (
                window, program, daemon))
        print("  stream while playing: %s; at the end of the pause: %s; sink %s" % (
            row["word playing"], row["word resting"], row["sink resting"]))
        print("  with the recorder on: stream %s, sink %s" % (
            row["word recorder on"], row["sink recorder on"]))
        if row.get("quantum") is not None:
            print("  the graph's cycle with the program awake (pw-profiler's mean): %.2f ms%s"
                  % (row["quantum"], ", recorded natively at %d frames" % args.graph_quantum
                     if args.graph_quantum else ""))
        print("  rests seen before the first hits: %d of %d" % (
            row["rests seen"], row["first hits"]))
        print("  first hit after a rest, at the monitor:  %s" % summary(row["first"]))
        print("  the hit 1.5 s after it, at the monitor:  %s" % summary(row["second"]))
        shifted = [d + row["to_speaker"] for d in row["first"]]
        print("  first hit at the speaker (+%.2f ms):   %s" % (row["to_speaker"], summary(shifted)))
        shifted = [d + row["to_speaker"] for d in row["second"]]
        print("  next hit at the speaker:               %s" % summary(shifted))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
