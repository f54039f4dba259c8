#!/usr/bin/python3
"""Key-to-sound latency of the real program, its spread, damaged hits and idle cost, for both
ways a hit can start: appended behind the whole queue (bench/audio/thwack_appended) and
placed in the sound already queued, just ahead of the speaker (thwack). Each runs on a
private PulseAudio and a private PipeWire, each with a 48 kHz stereo float null sink, a fresh
server for every row.

For each hit a key byte is written to the program's pseudo-terminal; the latency runs from
that write to the first sample of the hit at the sink's monitor. Pads 7 and 8 are struck in
turn (their first frame is already loud), spaced further apart than their length plus a
random fraction of a fifth of a second, so each key lands at a random phase of the stream's
requests. Both ways get the same number of hits.

The recorder. The monitor is recorded with parec --latency-msec=20, a fragment no shorter
than the sink's share, so that the recorder does not make the server shorten it (a shorter
fragment would, and a placed hit would gain by it). The sink's share is shown with the
program alone and again with the recorder running, so the two can be compared:
  PulseAudio  the stream's "Sink Latency" as pactl lists it (mean and spread of twenty
              readings) and the sink's configured latency ("Latency: N usec, configured
              M usec" in pactl list sinks, M)
  PipeWire    the graph's quantum as pw-profiler reports each cycle (mean), and the
              program's stream's node.latency as pactl lists it
A read of n frames arriving at time a arrives when its last frame has been rendered, so its
frame i is dated a - (n-1-i)/48000; PipeWire hands the recorder a whole quantum at once, and
the same rule dates it.

At the speaker. A null sink posts to its monitor as it renders; a sound card's sink plays
that later by what the server holds past the monitor. So the speaker's latency is the
monitor's plus, with the recorder running:
  PulseAudio  the sink's configured latency (M above)
  PipeWire    one quantum of the graph (pw-profiler's mean)

  hits with gaps  a run of 16 or more exactly silent frames within the first 200 ms of the
                  hit's onset, where the clips never fall silent
  not heard       no sound within 200 ms of the key
  damaged hits    hits with gaps, or whose largest sample over the clip's length falls below
                  0.8 of the clip's peak as the program plays it (the mixer's own rendering
                  of the clip at the program's volume and 48 kHz, as the tests' audio play
                  driver writes it); the lowest ratio of any hit is shown beside the count
  rewinds         (PulseAudio) the server's log lines "Requesting rewind" while the keys
                  are struck, the server logging at debug level
  idle            over ten seconds without keys, before the recorder starts: the program's
                  CPU time and its threads' wakeups per second (voluntary context switches;
                  with the involuntary ones, the threads preempted by others, in
                  parentheses)

Each server is checked to be the kind it is named for (pactl info) before anything is
measured, and its own name heads its rows. Standard error gets the length and place of each
gap and the reason the server logged with each rewind.

  bench/audio/measure_latency.py [--build DIR] [--hits N] [--servers pulseaudio,pipewire]
                                 [--ways appended,placed] [--idle-seconds S]
                                 [--latency-msec MS,...]

--build is the build folder holding thwack, bench/audio/thwack_appended and
tests/audio/audio_play_driver (default build/). --latency-msec runs each server and
way again with PULSE_LATENCY_MSEC set to each value for the program; none by default.
"""

import argparse
import array
import collections
import os
import random
import re
import shutil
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
from pty_program import PtyProgram  # noqa: E402
from sound_server import SoundServer  # noqa: E402

RATE = 48000
CHANNELS = 2
ONSET = 0.01  # a hit's first frame is far louder than this; silence is exactly 0
RECORDER_MSEC = 20
PADS = (7, 8)
LOW_PEAK = 0.8  # of the clip's peak as played: below it, a hit has lost its loudest frames
WAYS = {"appended": os.path.join("bench", "audio", "thwack_appended"), "placed": "thwack"}

def played_clips(build):
    """{pad: (peak, frames)} of pads 7 and 8 as the program plays them: the mixer's own
    rendering of each, written by the tests' audio play driver (--dump) for the output it
    opens on a private PulseAudio's 48 kHz stereo float sink, at the program's volume."""
    driver = os.path.join(build, "tests", "audio", "audio_play_driver")
    server = SoundServer(SOURCE_DIR, kind="pulseaudio")
    try:
        with tempfile.TemporaryDirectory() as work:
            steps = []
            for pad in PADS:
                steps += ["play", str(pad)]
            subprocess.run([driver, "--dump", work] + steps, env=server.env(),
                           capture_output=True, check=True)
            clips = {}
            for pad in PADS:
                samples = array.array("f")
                with open(os.path.join(work, "pad-%d.f32" % pad), "rb") as f:
                    samples.frombytes(f.read())
                clips[pad] = (max(abs(sample) for sample in samples), len(samples) // CHANNELS)
            return clips
    finally:
        server.stop()


def recorder_env(server):
    env = server.env()
    env.pop("PULSE_LATENCY_MSEC", None)
    return env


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


def pulse_configured_ms(server):
    """The sink's configured latency: M in "Latency: N usec, configured M usec"."""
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


def sink_share(server):
    """What the server holds past the sink's monitor for the program now: (text for the
    table, milliseconds a sound card's sink would add)."""
    if server.kind == "pipewire":
        quanta = pipewire_quanta_ms(server)
        node_latency = server.stream_fields().get("node.latency", "?")
        mean = statistics.mean(quanta)
        return "quantum %.2f ms, node.latency %s" % (mean, node_latency), mean
    readings, configured = [], []
    for _ in range(20):
        readings.append(int(server.stream_fields()["Sink Latency"].split()[0]) / 1000)
        configured.append(pulse_configured_ms(server))
        time.sleep(0.1)
    mean = statistics.mean(configured)
    text = "Sink Latency %.2f ± %.2f ms, configured %.2f ms" % (
        statistics.mean(readings), statistics.pstdev(readings), mean)
    if min(configured) != max(configured):
        text += " (%.2f-%.2f)" % (min(configured), max(configured))
    return text, mean


def measure(binary, kind, latency_msec, hits, idle_seconds, clips):
    # The server proves it is the kind asked for as it starts; its own name heads the row.
    server = SoundServer(SOURCE_DIR, kind=kind,
                         log_level="debug" if kind == "pulseaudio" else "error")
    try:
        return server.name, measure_on(server, binary, latency_msec, hits, idle_seconds, clips)
    finally:
        server.stop()


def measure_on(server, binary, latency_msec, hits, idle_seconds, clips):
    env = server.env()
    env["TERM"] = "xterm-256color"
    env.pop("NO_COLOR", None)
    env.pop("PULSE_LATENCY_MSEC", None)
    if latency_msec:
        env["PULSE_LATENCY_MSEC"] = str(latency_msec)
    program = recorder = None
    keys = []  # (time the key was written, pad)
    log_lines = []
    try:
        program = PtyProgram([binary], env)
        program.read_until(FRAME_END)
        time.sleep(1.0)
        program.drain()
        before = thread_counters(program.pid)
        time.sleep(idle_seconds)
        after = thread_counters(program.pid)
        share_alone, _ = sink_share(server)
        recorder = MonitorRecording(server, RATE, CHANNELS, RECORDER_MSEC, recorder_env(server))
        time.sleep(1.0)
        share_recording, to_speaker = sink_share(server)
        log_from = os.path.getsize(server.log_path)
        for i in range(hits):
            pad = PADS[i % 2]
            program.drain()
            keys.append((time.monotonic(), pad))
            program.write(b"%d" % pad)
            time.sleep(1.5 + random.random() * 0.2)
        # The server's log while the keys were struck, read before the server stops.
        with open(server.log_path, "rb") as f:
            f.seek(log_from)
            log_lines = f.read().decode(errors="replace").splitlines()
        time.sleep(0.5)
        program.write(b"q")
        program.read_for(1.0)  # the closing frames, so the program never waits to write
        program.wait()
    finally:
        if recorder is not None:
            samples, dates = recorder.stop()
        if program is not None:
            program.stop()

    frame_count = len(samples) // CHANNELS
    latencies = []
    gaps = unheard = damaged = 0
    ratios = []
    gap_runs = []  # (frames, first frame after the onset) of each hit's longest silent run
    for key, pad in keys:
        first = dates.first_at_or_after(key)
        onset = None
        if first is not None:
            onset = next((frame for frame in range(first, min(frame_count, first + RATE // 5))
                          if abs(samples[frame * CHANNELS]) >= ONSET), None)
        if onset is None:
            unheard += 1
            continue
        latencies.append((dates.of(onset) - key) * 1000)
        run = longest = longest_at = 0
        for frame in range(onset, min(frame_count, onset + RATE // 5)):
            silent = all(samples[frame * CHANNELS + c] == 0.0 for c in range(CHANNELS))
            run = run + 1 if silent else 0
            if run > longest:
                longest, longest_at = run, frame - run + 1 - onset
        if longest >= 16:
            gap_runs.append((longest, longest_at))
        peak, length = clips[pad]
        heard = samples[onset * CHANNELS:min(frame_count, onset + length) * CHANNELS]
        ratio = max(abs(max(heard)), abs(min(heard))) / peak
        ratios.append(ratio)
        gaps += longest >= 16
        damaged += longest >= 16 or ratio < LOW_PEAK
    rewinds = [line for line in log_lines if "Requesting rewind" in line]
    cpu, voluntary, involuntary = (b - a for a, b in zip(before, after))
    return {
        "median": statistics.median(latencies) if latencies else float("nan"),
        "p90": percentile(latencies, 0.9),
        "stdev": statistics.stdev(latencies) if len(latencies) > 1 else float("nan"),
        "speaker_median": (statistics.median(latencies) + to_speaker if latencies
                           else float("nan")),
        "speaker_p90": percentile(latencies, 0.9) + to_speaker,
        "share_alone": share_alone,
        "share_recording": share_recording,
        "gaps": gaps,
        "unheard": unheard,
        "damaged": damaged,
        "lowest_ratio": min(ratios) if ratios else float("nan"),
        "rewinds": len(rewinds) if server.kind == "pulseaudio" else None,
        "gap_runs": gap_runs,
        "rewind_reasons": collections.Counter(
            re.sub(r"^\([^)]*\)\s*", "", line) for line in rewinds),
        "idle_cpu": 100 * cpu / idle_seconds,
        "wakeups": voluntary / idle_seconds,
        "switches": (voluntary + involuntary) / idle_seconds,
    }


def percentile(values, fraction):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[int(round(fraction * (len(ordered) - 1)))]


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def tool_version(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True).stdout
    except OSError:
        return "absent"
    return " ".join(out.split())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"))
    parser.add_argument("--hits", type=int, default=60)
    parser.add_argument("--idle-seconds", type=float, default=10.0)
    parser.add_argument("--servers", default="pulseaudio,pipewire")
    parser.add_argument("--ways", default="appended,placed")
    parser.add_argument("--latency-msec", default="",
                        help="PULSE_LATENCY_MSEC values to run as well; empty for none")
    args = parser.parse_args()
    ways = [way for way in args.ways.split(",") if way]
    for way in ways:
        if way not in WAYS:
            parser.error("unknown way %r (appended or placed)" % way)
    if shutil.which("parec") is None:
        parser.error("no parec")
    clips = played_clips(args.build)
    runs = [None] + [int(v) for v in args.latency_msec.split(",") if v]
    loads = [("start", load_average())]
    print("| server | `PULSE_LATENCY_MSEC` | way | at the monitor: median, p90 "
          "| at the speaker: median, p90 | std. deviation | hits with gaps | not heard "
          "| damaged hits (lowest peak) | rewinds requested | sink's share alone "
          "| sink's share while recording | idle CPU | idle wakeups/s (all switches) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for kind in args.servers.split(","):
        for latency_msec in runs:
            for way in ways:
                binary = os.path.join(args.build, WAYS[way])
                name, r = measure(binary, kind, latency_msec, args.hits, args.idle_seconds,
                                  clips)
                loads.append(("%s %s" % (kind, way), load_average()))
                print("| %s | %s | %s | %.1f, %.1f ms | %.1f, %.1f ms | %.2f ms "
                      "| %d of %d | %d | %d (%.2f) | %s | %s | %s | %.2f %% | %.0f (%.0f) |"
                      % (name, latency_msec or "unset", way, r["median"], r["p90"],
                         r["speaker_median"], r["speaker_p90"], r["stdev"], r["gaps"],
                         args.hits, r["unheard"], r["damaged"], r["lowest_ratio"],
                         "—" if r["rewinds"] is None else r["rewinds"], r["share_alone"],
                         r["share_recording"], r["idle_cpu"], r["wakeups"], r["switches"]),
                      flush=True)
                if r["gap_runs"]:
                    print("  %s %s: longest silent run (frames @ frames after the onset): %s"
                          % (kind, way, ", ".join("%d @ %d" % run for run in r["gap_runs"])),
                          file=sys.stderr)
                for reason, count in sorted(r["rewind_reasons"].items()):
                    print("  %s %s: %d x %s" % (kind, way, count, reason), file=sys.stderr)
    print()
    print("Recorder: parec --latency-msec=%d. Clips' peaks as played: %s."
          % (RECORDER_MSEC, ", ".join("pad %d %.4f over %d frames" % (pad, peak, frames)
                                     for pad, (peak, frames) in sorted(clips.items()))))
    print("Tools: %s; %s." % (tool_version(["pulseaudio", "--version"]),
                              tool_version(["pipewire", "--version"])))
    print("Load average (1, 5, 15 min): %s."
          % "; ".join("%s %s" % (when, load) for when, load in loads))


if __name__ == "__main__":
    main()
