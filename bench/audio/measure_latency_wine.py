#!/usr/bin/python3
"""Key-to-sound latency of the Windows program under Wine, its spread, dropouts and idle
cost: Wine's PulseAudio driver playing into the 48 kHz stereo float null sink of a private
PulseAudio (or of PipeWire's PulseAudio layer, --server pipewire), a stand-in for the
system's own audio engine.

As in measure_latency.py, each hit is a key byte written to the program's terminal (Wine's
console reads it from there) and runs to the first sample of the hit at the sink's monitor;
pads 7 and 8 alternate, a second and a half apart plus a random part of a fifth of a second.
The program writes through a pipe, as in the Wine tests: Wine's console would keep its
escape bytes as text. The recorder is parec at 20 ms, dating each read by its arrival.

The server is checked to be the kind named by name (pactl info), and the stream playing is
checked to come from Wine's PulseAudio driver (pactl's list of sink inputs) before anything
is measured. What real Windows adds is not here: the engine's period and the device's own
latency (IAudioClient::GetStreamLatency).

  at the speaker  the monitor's latency plus what a sound card's sink would hold past the
                  monitor: on PulseAudio the sink's configured latency with the recorder
                  running, on PipeWire a card's headroom (0), as in measure_latency.py
  spread          p90 - p10 of the latencies at the monitor
  late hits       heard more than 1 ms after the row's median
  hits with gaps  a run of 16 or more exactly silent frames within the first 200 ms of a
                  hit's onset, where the clips never fall silent
  not heard       no sound within 200 ms of the key
  underruns       PulseAudio's log lines of a stream's underrun while the keys are struck
                  (the server logging at debug level); on PipeWire not counted (—)

  scripts/with-wine bench/audio/measure_latency_wine.py [path/to/thwack.exe ...] [--hits N]
                                                        [--server pulseaudio|pipewire]

Each program given is measured in turn, each with a server of its own.
"""

import argparse
import os
import random
import re
import statistics
import sys
import time

from measure_latency import (CARD_HEADROOM_MS, CHANNELS, LATE_MS, ONSET, RATE, RECORDER_MSEC,
                             SOURCE_DIR, load_average, percentile, pulse_sink_share)
from monitor_recording import MonitorRecording
from frames import FRAME_END
from process_threads import thread_counters
from pty_program import PtyProgram
from sound_server import SoundServer
from wine_program import piped, wine_env

# The process that plays when Wine's PulseAudio driver does; the stream is named after the
# Windows program's file.
WINE_PROCESS = "wine64"
SEARCH_FRAMES = RATE // 5  # a hit is looked for within 200 ms of its key
GAP_FRAMES = 16  # a dropout: this many exactly silent frames within a hit's first 200 ms


def terminal_env(server):
    env = server.env(wine_env())
    env["TERM"] = "xterm-256color"
    env.pop("NO_COLOR", None)
    env.pop("PULSE_LATENCY_MSEC", None)
    return env


def measure(binary, hits, idle_seconds, kind):
    server = SoundServer(SOURCE_DIR, kind=kind,
                         log_level="debug" if kind == "pulseaudio" else "error")
    try:
        return server.name, measure_on(server, binary, hits, idle_seconds)
    finally:
        server.stop()


def measure_on(server, binary, hits, idle_seconds):
    program = recorder = None
    keys = []
    try:
        program = PtyProgram(piped(binary), terminal_env(server))
        program.read_until(FRAME_END, timeout=60)
        time.sleep(1.0)
        program.drain()
        stream = server.stream_fields()
        if (stream.get("application.process.binary") != WINE_PROCESS
                or stream.get("application.name") != os.path.basename(binary)):
            raise RuntimeError("the stream playing is not the program's through Wine: %r" % stream)
        pid = int(stream["application.process.id"])
        before = thread_counters(pid)
        time.sleep(idle_seconds)
        after = thread_counters(pid)
        recorder = MonitorRecording(server, RATE, CHANNELS, RECORDER_MSEC)
        time.sleep(1.0)
        if server.kind == "pulseaudio":
            share, to_speaker = pulse_sink_share(server)
        else:
            share, to_speaker = "—", CARD_HEADROOM_MS
        log_from = os.path.getsize(server.log_path)
        for i in range(hits):
            program.drain()
            keys.append(time.monotonic())
            program.write(b"7" if i % 2 == 0 else b"8")
            time.sleep(1.5 + random.random() * 0.2)
        load = load_average()
        with open(server.log_path, "rb") as f:
            f.seek(log_from)
            log_lines = f.read().decode(errors="replace").splitlines()
        time.sleep(0.5)
        program.write(b"q")
        program.read_for(1.0)
        program.wait(timeout=30)
    finally:
        if recorder is not None:
            samples, dates = recorder.stop()
        if program is not None:
            program.stop()

    left = samples[0::CHANNELS]
    latencies = []
    dropouts = unheard = 0
    for key in keys:
        first = dates.first_at_or_after(key)
        onset = None if first is None else next(
            (frame for frame in range(first, min(len(left), first + SEARCH_FRAMES))
             if abs(left[frame]) >= ONSET), None)
        if onset is None:
            unheard += 1
            continue
        latencies.append((dates.of(onset) - key) * 1000)
        run = longest = 0
        for sample in left[onset:onset + SEARCH_FRAMES]:
            run = run + 1 if sample == 0.0 else 0
            longest = max(longest, run)
        dropouts += longest >= GAP_FRAMES
    print("%s: each hit's latency at the monitor, ms: %s" % (
        os.path.basename(binary), " ".join("%.2f" % latency for latency in latencies)),
        file=sys.stderr)
    underruns = "—"
    if server.kind == "pulseaudio":
        underruns = "%d" % sum(
            1 for line in log_lines
            if re.search(r"(Actual|Implicit) underrun of|Found underrun", line))
    cpu, voluntary, involuntary = (b - a for a, b in zip(before, after))
    median = statistics.median(latencies)
    return {
        "buffer_latency": stream["Buffer Latency"],
        "median": median,
        "p90": percentile(latencies, 0.9),
        "spread": percentile(latencies, 0.9) - percentile(latencies, 0.1),
        "stdev": statistics.stdev(latencies),
        "late": sum(latency > median + LATE_MS for latency in latencies),
        "speaker_median": median + to_speaker,
        "speaker_p90": percentile(latencies, 0.9) + to_speaker,
        "share": share,
        "dropouts": dropouts,
        "unheard": unheard,
        "underruns": underruns,
        "load": load,
        "idle_cpu": 100 * cpu / idle_seconds,
        "wakeups": voluntary / idle_seconds,
        "switches": (voluntary + involuntary) / idle_seconds,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binaries", nargs="*",
                        default=[os.path.join(SOURCE_DIR, "build-windows", "thwack.exe")])
    parser.add_argument("--hits", type=int, default=60)
    # Within the program's ten silent seconds before its stream rests, so that the first
    # key does not wake it (measure_rest.py measures that).
    parser.add_argument("--idle-seconds", type=float, default=5.0)
    parser.add_argument("--server", choices=("pulseaudio", "pipewire"), default="pulseaudio")
    args = parser.parse_args()
    print("| server | program | at the monitor: median, p90 | at the speaker: median, p90 "
          "| std. deviation | spread (p90 − p10) | late hits | hits with gaps | not heard "
          "| underruns | sink's share | idle CPU | idle wakeups/s (all switches) | load |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for binary in args.binaries:
        name, r = measure(binary, args.hits, args.idle_seconds, args.server)
        print("| %s, Wine's PulseAudio driver | %s | %.1f, %.1f ms | %.1f, %.1f ms | %.2f ms "
              "| %.2f ms | %d | %d of %d | %d | %s | %s | %.2f %% | %.0f (%.0f) | %s |"
              % (name, binary, r["median"], r["p90"], r["speaker_median"], r["speaker_p90"],
                 r["stdev"], r["spread"], r["late"], r["dropouts"], args.hits, r["unheard"],
                 r["underruns"], r["share"], r["idle_cpu"], r["wakeups"], r["switches"],
                 r["load"]), flush=True)


if __name__ == "__main__":
    main()
