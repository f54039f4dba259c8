"""A long session of drumming on the real program in a pseudo-terminal, with real sound: ten
thousand hits at a hundred a second, on every pad and Backspace, with held keys repeating and
repeats arriving in bunches. Every hit must draw its frame, whole and in order; the memory must
stay flat once warmed up, as every voice is freed when its clip ends; the sound server must
never run short of sound through the program's fault; and the program must stay far from
using a whole core."""

import os
import random
import re
import select
import signal
import subprocess
import sys
import time
import unittest

from frames import ENTER, frame
from pad_program import BACKSPACE, WithSoundServer, memory_kb, stat_fields

HITS = 10_000
TICK = 0.010  # a hundred hits a second
WARM_UP = 10.0  # seconds before the memory must stop growing
# A voice is about 150 bytes: losing one per hit after the warm-up adds over a megabyte, while
# a sound run grows by a few pages at most.
MEMORY_GROWTH_LIMIT_KB = 256
# A program that spins, or works per hit far more than it should, comes near one core.
CPU_LIMIT = 0.5
# What each server logs, at debug level, when a stream it plays has no sound ready, the time
# it logged it in the first group. PulseAudio times its lines from its first one. PipeWire
# times them by CLOCK_MONOTONIC_RAW. The program plays into PipeWire's graph natively, as a
# node named after it, and PipeWire says when the graph found that node unfinished when the
# next cycle was due (pw-top's ERR column): its cycle got no sound ("client too slow" before
# 1.x; then the late node's own line, beside the graph's list of every node unfinished). A stream that came through
# pipewire-pulse runs short in two more ways: pipewire-pulse found the stream's buffer holding
# less than the graph's cycle asked for, or its node produced nothing for a cycle (an xrun).
UNDERRUN = {
    "pulseaudio": re.compile(rb"^\(\s*([0-9.]+)\|[^)]*\) D: .*(?:Implicit|Actual) underrun of '",
                             re.M),
    "pipewire": re.compile(rb"^\[[DI]\]\[\s*([0-9.]+)\] .*(?:\] underrun read:|: XRun! count:|"
                           rb" \(thwack-[0-9]+\) client too slow! |"
                           rb" debug_xrun_target\(\)\] \(thwack-[0-9]+\) xrun state:)", re.M),
}
# The graph's driver logs the first late cycle in each two seconds, no more: a soak without
# any logged has had none.
LATE_CYCLE_LOG_INTERVAL = 2.0
CLIENT_CREATED = re.compile(rb"^\(\s*([0-9.]+)\|[^)]*\) I: .*client\.c: Created ", re.M)
# A process that does nothing but sleep for 2 ms at a time, saying when it wakes more than
# 10 ms late: the monotonic time it woke, and by how much it was late.
STALL_WATCHER = """
import time
while True:
    before = time.monotonic()
    time.sleep(0.002)
    woke = time.monotonic()
    if woke - before > 0.012:
        print(woke, woke - before - 0.002, flush=True)
"""
PADS = b"12345678"


def drumming(seed):
    """The soak's keys: one list of bytes per tick, ten thousand keys in ten thousand ticks.

    It mixes three kinds of playing: free drumming over every pad and Backspace; a key held
    down, its repeats one per tick; and a held key whose repeats reach the program in one
    bunch, as they do when the terminal is slow, followed by as many empty ticks."""
    generator = random.Random(seed)
    ticks = []
    while len(ticks) < HITS:
        left = HITS - len(ticks)
        kind = generator.choice(("drumming", "held", "bunched"))
        if kind == "drumming":
            count = min(generator.randint(20, 80), left)
            ticks += [bytes([generator.choice(PADS + BACKSPACE)]) for _ in range(count)]
        elif kind == "held":
            ticks += [bytes([generator.choice(PADS)])] * min(generator.randint(15, 60), left)
        else:
            count = min(generator.randint(5, 30), left)
            ticks += [bytes([generator.choice(PADS + BACKSPACE)]) * count] + [b""] * (count - 1)
    return ticks


def frames_for(keys):
    """What the program draws for `keys` struck without a pause: a hit keeps the chain going
    only after a hit, a miss ends it."""
    out = []
    shown, combo = None, 0
    for key in keys:
        if key == BACKSPACE[0]:
            shown = "miss"
            out.append(frame("miss"))
        else:
            combo = combo + 1 if shown == "hit" else 1
            shown = "hit"
            out.append(frame("hit", pad=key - PADS[0], combo=combo))
    return out


def cpu_seconds(pid):
    """User and system time of the whole process, all its threads."""
    fields = stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class StallWatch:
    """Notes when the whole machine stops for a moment (a busy disk can hold a small virtual
    machine still for tens of milliseconds): then every program is late, and a stream may run
    short through no fault of the program that feeds it."""

    def __init__(self):
        self._watcher = subprocess.Popen([sys.executable, "-c", STALL_WATCHER],
                                         stdout=subprocess.PIPE)

    def stop(self):
        """Every stall seen, as (monotonic time it ended, seconds late)."""
        self._watcher.kill()
        out, _ = self._watcher.communicate()
        return [tuple(float(v) for v in line.split()) for line in out.splitlines()]


def during_stalls(underruns, stalls):
    """The underruns that the server logged while the machine was stalled, or just after."""
    return [at for at in underruns
            if any(ended - late - 0.1 <= at <= ended + 0.3 for ended, late in stalls)]


class Soak(WithSoundServer):
    server_options = {"log_level": "debug"}

    def server_log(self):
        with open(self.server.log_path, "rb") as log:
            return log.read()

    def log_clock(self):
        """What to add to a time in the server's log to have it on this process's monotonic
        clock: PipeWire's is a clock of the system; for PulseAudio a client connects, and the
        server logs when."""
        if self.server.kind == "pipewire":
            before = time.monotonic()
            raw = time.clock_gettime(time.CLOCK_MONOTONIC_RAW)
            return (before + time.monotonic()) / 2 - raw
        at = len(self.server_log())
        before = time.monotonic()
        subprocess.run(["pactl", "info"], env=self.server.env(), check=True, capture_output=True)
        after = time.monotonic()
        logged = CLIENT_CREATED.search(self.server_log(), at)
        return (before + after) / 2 - float(logged.group(1))

    def underruns_since(self, at, clock):
        """When the server ran short of sound after byte `at` of its log, on our clock."""
        found = UNDERRUN[self.server.kind].findall(self.server_log()[at:])
        return [float(t) + clock for t in found]

    def underrun_lines(self, at, most=12):
        """The lines of the server's log after byte `at` that tell of running short, for a
        failure's message."""
        log = self.server_log()[at:]
        lines = [log[m.start():log.find(b"\n", m.start())]
                 for m in UNDERRUN[self.server.kind].finditer(log)]
        return b"\n".join(lines[:most]).decode(errors="replace")

    def test_the_server_log_reports_an_underrun_when_sound_runs_short(self):
        # Without this, the soak's count of none could come from a log that never says.
        # Nor is a stall of the program's own taken for one of the machine's.
        program = self.start_idle()
        # PipeWire logs a late cycle at most once in LATE_CYCLE_LOG_INTERVAL, and a node
        # joining the graph may be late once.
        time.sleep(LATE_CYCLE_LOG_INTERVAL + 0.5 if self.server.kind == "pipewire" else 0.5)
        clock = self.log_clock()
        at = len(self.server_log())
        stalls = StallWatch()
        stopped = time.monotonic()
        os.kill(program.pid, signal.SIGSTOP)  # the stream's buffer runs dry
        time.sleep(0.3)
        os.kill(program.pid, signal.SIGCONT)
        time.sleep(0.3)
        underruns = self.underruns_since(at, clock)
        self.assertNotEqual(underruns, [])
        # The log's times, on our clock, fall while the program was stopped (give or take the
        # time a pactl takes to connect, which is as close as the clocks are matched).
        self.assertTrue(all(stopped - 0.05 < at < stopped + 0.35 for at in underruns),
                        [at - stopped for at in underruns])
        self.assertEqual(during_stalls(underruns, stalls.stop()), [])
        self.quit_with(program, b"q")

    def test_ten_thousand_hits_at_a_hundred_a_second(self):
        ticks = drumming(seed=8)
        keys = b"".join(ticks)
        self.assertEqual(len(keys), HITS)
        self.assertEqual(set(keys), set(PADS + BACKSPACE), "every pad and Backspace")

        program = self.start_idle()
        # Until the first hit the stream may start out short; the soak counts from here.
        time.sleep(0.5)
        clock = self.log_clock()
        log_at = len(self.server_log())
        stalls = StallWatch()
        cpu_at = cpu_seconds(program.pid)
        memory = []  # (seconds into the soak, resident kB)

        start = time.monotonic()
        next_sample = start
        for n, sent in enumerate(ticks):
            due = start + n * TICK
            while True:
                now = time.monotonic()
                if now >= next_sample:
                    memory.append((now - start, memory_kb(program.pid, "VmRSS")))
                    next_sample += 1.0
                if now >= due:
                    break
                # Reading as it goes, so the program never waits on a full terminal.
                select.select([program.master], [], [], min(due, next_sample) - now)
                program.drain()
            if sent:
                program.write(sent)
            program.drain()
        wall = time.monotonic() - start
        cpu = cpu_seconds(program.pid) - cpu_at
        underruns = self.underruns_since(log_at, clock)
        machine_stalls = stalls.stop()
        # Those the program could not have helped are told, not failed.
        excused = during_stalls(underruns, machine_stalls)

        expected = ENTER + frame("idle") + b"".join(frames_for(keys)) + frame("idle")
        # The last frames, and the idle one a second and a half after the last hit.
        program.read_until(frame("idle"), timeout=30)
        self.assert_frames_equal(bytes(program.output), expected)

        warm = [kb for at, kb in memory if at >= WARM_UP]
        print("\nsoak: %d hits in %.1f s; CPU %.1f s (%.1f%% of a core); resident memory "
              "%d kB at %.0f s, %d kB at most after it, %d kB at the end; %d underruns, %d of "
              "them while the whole machine stalled (%d stalls, the longest %.0f ms)"
              % (HITS, wall, cpu, 100 * cpu / wall, warm[0], WARM_UP, max(warm), warm[-1],
                 len(underruns), len(excused), len(machine_stalls),
                 1000 * max((late for _, late in machine_stalls), default=0)),
              file=sys.stderr)
        every_second = " ".join(str(kb) for _, kb in memory)
        self.assertLessEqual(max(warm) - warm[0], MEMORY_GROWTH_LIMIT_KB,
                             "resident kB, second by second: " + every_second)
        self.assertEqual([at - start for at in underruns if at not in excused], [],
                         self.underrun_lines(log_at))
        self.assertLess(cpu / wall, CPU_LIMIT)
        self.quit_with(program, b"q")

    def assert_frames_equal(self, got, expected):
        if got == expected:
            return
        at = next((k for k in range(min(len(got), len(expected))) if got[k] != expected[k]),
                  min(len(got), len(expected)))
        frame_number = expected[:at].count(b"\x1b[2J")
        around = slice(max(at - 40, 0), at + 200)
        self.fail("the output parts from the expected at byte %d (frame %d of %d): got %r, "
                  "expected %r" % (at, frame_number, expected.count(b"\x1b[2J"), got[around],
                                   expected[around]))


if __name__ == "__main__":
    unittest.main()
