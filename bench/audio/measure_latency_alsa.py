#!/usr/bin/python3
"""Key-to-sound latency of the real program on ALSA where no sound server answers, at the
speaker of the tests' fake sound card (tests/support/fake_card): its pointer runs on
CLOCK_MONOTONIC at the opened rate, and it dates every frame it plays. One row per mode and
load:
  rewind      the pointer moves frame by frame; the queue rewinds
  steps       the pointer moves 1 ms of frames at a time, as USB moves
  no-rewind   behind alsa-lib's rate plugin, which rewinds nothing (snd_pcm_rewindable 0)
  load  quiet: nothing of the benchmark's own beside the program (the machine's load
        averages are shown); busy: stress-ng --cpu at one worker a core, started before the
        program and stopped by its group's PID at the end.

For each hit a key byte is written to the program's pseudo-terminal; the key's time is taken
just before the write, with time.monotonic (CLOCK_MONOTONIC, the card's clock). The latency
runs from there to the instant the card played the clip's first frame. Pad 6 is struck (its
first frames are not silent in any of the card's encodings), each key further from the last
than the clip is long plus a random fraction of a tenth of a second, so each lands at a random
phase of the device's periods. One key before them, not counted, starts the stream.

  spread          p90 - p10
  late hits       heard more than 1 ms after the row's median; standard error gives each,
                  with how long its key's frame took to come (the key was read before)
  hits with gaps  a run of 16 or more silent frames (every channel) within the first 200 ms
                  of the hit, where the clip at the card's resolution is not silent
  damaged hits    hits that differ from the mixer's own rendering of the clip (the tests'
                  audio play driver's, on the same card) by more than the card's resolution
  not heard       no sound within 200 ms of the key
  underruns       the card's, from the first key to the last hit's end

The checks, a second table: that the device is the fake card the row names: the plugin
mapped into the program's process (/proc/PID/maps), the pointer's step the card says it ran
(its log), what the card could rewind as the tests' probe found it on the same
configuration (tests/support/fake_card/fake_card_probe), and the format the card played.

  bench/audio/measure_latency_alsa.py [--build DIR] [--program PATH] [--hits N]
                                      [--modes rewind,no-rewind,steps] [--loads quiet,busy]

--build holds the plugin, the probe and tests/audio/audio_play_driver (default build/, with
its tests built); --program is the program measured (default the build's thwack).
"""

import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fake_card  # noqa: E402
from cpu_load import EveryCoreBusy, Quiet  # noqa: E402
from frames import FRAME_END  # noqa: E402
from pty_program import PtyProgram  # noqa: E402
from sound_server import without_sound_servers  # noqa: E402

PAD = 6
LATE_MS = 1.0
GAP_FRAMES = 16
LOADS = ("quiet", "busy")
MODES = ("rewind", "no-rewind", "steps")


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[int(round(fraction * (len(ordered) - 1)))] if ordered else float("nan")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def card_env(work, mode, plugin):
    os.environ["FAKE_CARD_PLUGIN"] = plugin
    config, record = fake_card.write_config(work, mode)
    env = without_sound_servers(os.environ, work)
    env.update(ALSA_CONFIG_PATH=config, HOME=work, XDG_RUNTIME_DIR=work, TERM="xterm-256color")
    return env, record


def rewindable_on(build, env):
    """What the card lets be rewound on this configuration, as the probe finds it."""
    probe = os.path.join(build, "tests", "support", "fake_card", "fake_card_probe")
    result = subprocess.run([probe, "S16_LE", "48000", "2", "3", "rewind"], env=env,
                            capture_output=True, text=True, timeout=60, check=False)
    found = [line.split()[1] for line in result.stdout.splitlines()
             if line.startswith("rewindable ")]
    return ", ".join(found) if found else "probe failed: " + result.stderr.strip()


def measure(build, program_path, mode, hits, plugin):
    with tempfile.TemporaryDirectory() as work:
        env, record = card_env(work, mode, plugin)
        driver = os.path.join(build, "tests", "audio", "audio_play_driver")
        clip = fake_card.mixers_rendering([driver], env, work, PAD)
        checks = {"rewindable": rewindable_on(build, env)}
        env, record = card_env(work, mode, plugin)
        keys = []
        drawn = []  # when each key's frame came: the key was read before
        program = PtyProgram([program_path], env)
        try:
            program.read_until(FRAME_END)
            time.sleep(1.0)
            program.write(b"%d" % PAD)  # starts the stream; not counted
            time.sleep(1.0)
            with open("/proc/%d/maps" % program.pid) as f:
                checks["plugin"] = "mapped" if any(plugin in line for line in f) else "NOT MAPPED"
            for _ in range(hits):
                program.drain()
                keys.append(time.monotonic())
                program.write(b"%d" % PAD)
                program.read_until(FRAME_END)
                drawn.append(time.monotonic())
                time.sleep(0.45 + random.random() * 0.1)
            checks["load"] = load_average()
            program.read_for(0.3)
            program.write(b"q")
            program.read_for(1.0)
            program.wait()
        finally:
            program.stop()
        recording = fake_card.Recording(record)
    checks["pointer"] = ("frame by frame" if recording.pointer_step == 1
                         else "%d frames at a time" % recording.pointer_step)
    checks["format"] = "%s %d Hz %d ch" % (recording.format, recording.rate, recording.channels)
    resolution = 1.5 / fake_card.ENCODINGS[recording.format][1] \
        if recording.format[0] in "SU" else 0.0
    within = int(fake_card.HEARD_WITHIN * recording.rate)
    found = fake_card.hits_at_speaker(recording, keys, clip)
    latencies = [hit.latency * 1e3 for hit in found if hit.latency is not None]
    median = statistics.median(latencies)

    def has_gap(hit):
        # A silent run where the clip, at the card's resolution, is not silent throughout.
        return any(any(abs(s) > resolution for s in clip[offset:offset + length])
                   for offset, length in recording.silent_runs(hit.frame, within, GAP_FRAMES))

    gaps = sum(1 for hit in found if hit.latency is not None and has_gap(hit))
    end = keys[-1] + 1.0
    late = ["%.2f ms (its frame came %.2f ms after the key)"
            % (hit.latency * 1e3, (frame - key) * 1e3)
            for hit, key, frame in zip(found, keys, drawn)
            if hit.latency is not None and hit.latency * 1e3 > median + LATE_MS]
    return {
        "late_hits": late,
        "median": median, "p90": percentile(latencies, 0.9),
        "stdev": statistics.stdev(latencies),
        "spread": percentile(latencies, 0.9) - percentile(latencies, 0.1),
        "late": sum(latency > median + LATE_MS for latency in latencies),
        "gaps": gaps,
        "damaged": sum(1 for hit in found if hit.latency is not None
                       and hit.difference > resolution),
        "unheard": len(found) - len(latencies),
        "underruns": sum(1 for _, ns in recording.underruns if keys[0] <= ns / 1e9 <= end),
        "checks": checks,
    }


def stop_on_terminate(signal_number, _frame):
    raise KeyboardInterrupt(signal_number)


def main():
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, stop_on_terminate)
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"))
    parser.add_argument("--program", default=None)
    parser.add_argument("--hits", type=int, default=60)
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--loads", default=",".join(LOADS))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    program_path = os.path.abspath(args.program or os.path.join(build, "thwack"))
    plugin = os.path.join(build, "tests", "support", "fake_card",
                          "libasound_module_pcm_fake_card.so")
    modes = [mode for mode in args.modes.split(",") if mode]
    loads = [load for load in args.loads.split(",") if load]
    for mode in modes:
        if mode not in MODES:
            parser.error("unknown mode %r" % mode)
    for load in loads:
        if load not in LOADS:
            parser.error("unknown load %r" % load)
    load_averages = [("start", load_average())]
    rows = []
    print("Program: %s; the card and the driver from %s (%s)." % (
        program_path, build, subprocess.run(
            ["git", "-C", SOURCE_DIR, "describe", "--always", "--dirty"], capture_output=True,
            text=True, check=False).stdout.strip()))
    print()
    print("| device | load | at the speaker: median, p90 | std. deviation | spread (p90 − p10) "
          "| late hits | hits with gaps | damaged hits | not heard | underruns |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for mode in modes:
        for load in loads:
            busy = EveryCoreBusy(seconds_at_most=args.hits + 120, workers=os.cpu_count()) \
                if load == "busy" else Quiet()
            try:
                r = measure(build, program_path, mode, args.hits, plugin)
            finally:
                busy.stop()
            load_averages.append(("%s %s" % (mode, load), r["checks"]["load"]))
            rows.append((mode, load, r))
            print("| fake card, %s | %s | %.2f, %.2f ms | %.2f ms | %.2f ms | %d | %d of %d | %d "
                  "| %d | %d |" % (mode, load, r["median"], r["p90"], r["stdev"], r["spread"],
                                   r["late"], r["gaps"], args.hits, r["damaged"], r["unheard"],
                                   r["underruns"]), flush=True)
            if r["late_hits"]:
                print("  %s %s: late hits: %s" % (mode, load, "; ".join(r["late_hits"])),
                      file=sys.stderr)
    print()
    print("| device | load | the plugin in the program | pointer | format played | rewindable "
          "(probe) |")
    print("|---|---|---|---|---|---|")
    for mode, load, r in rows:
        c = r["checks"]
        print("| fake card, %s | %s | %s | %s | %s | %s |"
              % (mode, load, c["plugin"], c["pointer"], c["format"], c["rewindable"]))
    print()
    print("Busy: stress-ng --cpu %d. Load average (1, 5, 15 min), at the start and at each "
          "row's last key: %s." % (os.cpu_count(), "; ".join(
              "%s %s" % (when, load) for when, load in load_averages)))


if __name__ == "__main__":
    main()
