#!/usr/bin/python3
"""Whole-process figures of an interactive run, in a real pseudo-terminal playing into a
private PulseAudio null sink:

  key to frame   from a key byte written to the terminal to the last byte of its frame
                 read back (median, 99th percentile)
  key to sound   from a key byte to the first non-silent block handed to the sound
                 server (pa_stream_write, seen by the preloaded probe built as
                 bench_pulse_write_probe), and to the first non-silent sample read back
                 from the sink's monitor, which adds the device buffer and the recorder's
  memory         peak resident set (VmHWM) after the hits
  idle CPU       CPU time used over ten seconds without input

  bench/app/measure_interactive.py [path/to/thwack] [--hits N] [--sound-hits N]
                                   [--probe path/to/libbench_pulse_write_probe.so]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))

from frames import ENTER, FRAME_END, frame  # noqa: E402
from pty_program import PtyProgram  # noqa: E402
from sound_server import Recorder, SoundServer  # noqa: E402


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def thread_cpu_seconds(pid):
    """CPU time so far of each thread, by name, to the nanosecond (schedstat)."""
    times = {}
    for task in sorted(os.listdir("/proc/%d/task" % pid)):
        base = "/proc/%d/task/%s/" % (pid, task)
        with open(base + "comm") as f:
            name = "%s (%s)" % (f.read().strip(), task)
        with open(base + "schedstat") as f:
            times[name] = int(f.read().split()[0]) / 1e9
    return times


def status_field(pid, name):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split(":", 1)[1].strip()
    return "?"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(SOURCE_DIR, "build", "thwack"))
    parser.add_argument("--hits", type=int, default=400)
    parser.add_argument("--sound-hits", type=int, default=20)
    parser.add_argument("--idle-seconds", type=float, default=10.0)
    parser.add_argument("--probe", help="the pa_stream_write probe; found beside the binary")
    args = parser.parse_args()
    if args.probe is None:
        guess = os.path.join(os.path.dirname(os.path.abspath(args.binary)), "bench", "app",
                             "libbench_pulse_write_probe.so")
        args.probe = guess if os.path.exists(guess) else None

    server = SoundServer(SOURCE_DIR)
    program = None
    recorder = None
    try:
        env = server.env()
        env["TERM"] = "xterm-256color"
        env.pop("NO_COLOR", None)
        program = PtyProgram([args.binary], env)
        if program.read_until(FRAME_END) != ENTER + frame("idle"):
            raise SystemExit("unexpected start-up bytes")

        # Key to frame.
        frame_ms = []
        for i in range(args.hits):
            key = str(i % 8 + 1).encode()
            start = time.perf_counter()
            program.write(key)
            program.read_until(FRAME_END)
            frame_ms.append((time.perf_counter() - start) * 1000)

        peak_memory = status_field(program.pid, "VmHWM")
        resident_now = status_field(program.pid, "VmRSS")
        threads = status_field(program.pid, "Threads")

        # Idle CPU: wait out the flash first so only idle waits remain.
        time.sleep(2.0)
        program.drain()
        before = thread_cpu_seconds(program.pid)
        time.sleep(args.idle_seconds)
        after = thread_cpu_seconds(program.pid)
        per_thread = {name: after[name] - before.get(name, 0.0) for name in after}
        used = sum(per_thread.values())

        program.write(b"q")
        status = program.wait()
        program.stop()

        # Key to sound, in a second run with the probe preloaded; each clip is let die away
        # first so the next onset stands out. Pads 1 to 6 are the short ones.
        probe_file = tempfile.NamedTemporaryFile(prefix="thwack-probe-", delete=False)
        probe_file.close()
        if args.probe is not None:
            env["LD_PRELOAD"] = os.path.abspath(args.probe)
            env["THWACK_PROBE_FILE"] = probe_file.name
        program = PtyProgram([args.binary], env)
        program.read_until(FRAME_END)
        recorder = Recorder(server, latency_ms=1)
        time.sleep(1.5)
        handed_ms = []
        sound_ms = []
        for i in range(args.sound_hits):
            time.sleep(0.7)
            program.drain()
            start = time.monotonic()
            program.write(str(i % 6 + 1).encode())
            heard = recorder.first_sound_after(start, threshold=1e-3, timeout=2.0)
            if heard is not None:
                sound_ms.append((heard - start) * 1000)
            with open(probe_file.name) as f:
                onsets = [float(line) for line in f if line.strip()]
            after = [t for t in onsets if t >= start]
            if after:
                handed_ms.append((min(after) - start) * 1000)
        program.write(b"q")
        program.wait()
        os.unlink(probe_file.name)
    finally:
        if recorder is not None:
            recorder.stop()
        if program is not None:
            program.stop()
        server.stop()

    print("key to frame, %d hits: median %.3f ms, 99th percentile %.3f ms, max %.3f ms"
          % (len(frame_ms), statistics.median(frame_ms), percentile(frame_ms, 0.99), max(frame_ms)))
    if handed_ms:
        print("key to first sound handed to the sound server, %d hits: median %.2f ms, "
              "min %.2f ms, max %.2f ms"
              % (len(handed_ms), statistics.median(handed_ms), min(handed_ms), max(handed_ms)))
    else:
        print("key to sound handed to the server: no probe (build bench_pulse_write_probe)")
    if sound_ms:
        print("key to first sound read back from the sink's monitor, %d hits: median %.1f ms, min %.1f ms, max %.1f ms"
              % (len(sound_ms), statistics.median(sound_ms), min(sound_ms), max(sound_ms)))
    else:
        print("key to first sound: nothing heard")
    print("peak resident memory (VmHWM): %s; resident at the end: %s; threads: %s"
          % (peak_memory, resident_now, threads))
    print("idle CPU over %.0f s: %.4f s (%.3f %%); by thread: %s"
          % (args.idle_seconds, used, 100 * used / args.idle_seconds,
             ", ".join("%s %.3f %%" % (name, 100 * t / args.idle_seconds)
                       for name, t in per_thread.items())))
    print("exit status: %d" % status)


if __name__ == "__main__":
    main()
