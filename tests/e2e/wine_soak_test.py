"""The Windows program under Wine drumming for forty seconds: two thousand hits at fifty a
second on every pad, into a PulseAudio null sink through Wine's PulseAudio driver. Every hit
must draw its frame, whole and in order, and the sound must never break off while hits keep
coming: the short fill of the output thread must keep the engine fed."""

import os
import random
import time
import unittest

from frames import ENTER, frame
from pad_program import NOTICE
from pty_program import PtyProgram
from sound_server import Recorder, SoundServer
from wine_program import SOURCE_DIR, WINE_COLUMNS, WINE_ROWS, piped, wine_env, without_wine_lines

HITS = 2_000
TICK = 0.020  # fifty hits a second
PADS = b"12345678"
ONSET = 0.01  # a hit's first frame is far louder than this; silence is exactly 0
# A break in the sound: this many frames in a row exactly silent. A clip never falls silent
# in its first 200 ms, and while hits keep coming one always has begun within the last 20 ms.
GAP_FRAMES = 16
# Keys this late after the one before may leave the sound to die away through no fault of
# the program: the machine held the test still. Breaks just after such a pause are told, not
# failed.
LATE_KEYS = 0.1


def struck_frames(keys):
    """What the program draws for `keys`, every one a pad, struck without a pause."""
    return [frame("hit", WINE_COLUMNS, WINE_ROWS, pad=key - PADS[0], combo=n)
            for n, key in enumerate(keys, 1)]


def silent_runs(samples, channels, start, end):
    """(first frame, length) of every run of at least GAP_FRAMES exactly silent frames
    between frames `start` and `end`."""
    runs = []
    run = 0
    for frame_index in range(start, end):
        base = frame_index * channels
        if all(samples[base + c] == 0.0 for c in range(channels)):
            run += 1
            continue
        if run >= GAP_FRAMES:
            runs.append((frame_index - run, run))
        run = 0
    if run >= GAP_FRAMES:
        runs.append((end - run, run))
    return runs


class WineSoak(unittest.TestCase):
    def setUp(self):
        self.server = SoundServer(SOURCE_DIR, kind="pulseaudio")
        self.addCleanup(self.server.stop)

    def test_two_thousand_hits_at_fifty_a_second_are_drawn_and_heard_whole(self):
        generator = random.Random(27)
        keys = bytes(generator.choice(PADS) for _ in range(HITS))
        env = self.server.env(wine_env())
        env["TERM"] = "xterm-256color"
        program = PtyProgram(piped(), env)
        self.addCleanup(program.stop)
        program.read_until(frame("idle", WINE_COLUMNS, WINE_ROWS), timeout=60)
        recorder = Recorder(self.server)
        self.addCleanup(recorder.stop)
        time.sleep(1.0)

        start = time.monotonic()
        sent_at = []
        for n, key in enumerate(keys):
            delay = start + n * TICK - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            sent_at.append(time.monotonic())
            program.write(bytes([key]))
            program.drain()
        program.read_until(frame("idle", WINE_COLUMNS, WINE_ROWS), timeout=60)
        program.write(b"q")
        program.wait(timeout=30)
        recorder.stop()

        expected = ENTER + frame("idle", WINE_COLUMNS, WINE_ROWS) + \
            b"".join(struck_frames(keys)) + frame("idle", WINE_COLUMNS, WINE_ROWS)
        got = bytes(program.output)
        self.assertTrue(got.startswith(expected),
                        "the frames part from the expected at frame %d of %d"
                        % (got[:len(expected)].count(b"\x1b[2J"), expected.count(b"\x1b[2J")))
        self.assertEqual(without_wine_lines(bytes(program.stderr)), NOTICE)

        channels = self.server.channels
        samples = recorder.samples_since(sent_at[0])
        first = next((i // channels for i, s in enumerate(samples) if abs(s) >= ONSET), None)
        self.assertIsNotNone(first, "no hit was heard")
        # From the first hit heard to the start of the last one, give or take its delay.
        end = min(len(samples) // channels,
                  first + int((sent_at[-1] - sent_at[0] + 0.1) * self.server.rate))
        breaks = silent_runs(samples, channels, first, end)
        pauses = [at for before, at in zip(sent_at, sent_at[1:]) if at - before > LATE_KEYS]

        def after_a_pause(run):
            heard = sent_at[0] + run[0] / self.server.rate
            return any(at - LATE_KEYS - 0.3 <= heard <= at + 0.3 for at in pauses)

        excused = [run for run in breaks if after_a_pause(run)]
        print("\nwine soak: %d hits in %.1f s; %.1f s of sound checked; %d breaks, %d of them "
              "after the test's own pauses (%d)"
              % (HITS, sent_at[-1] - sent_at[0], (end - first) / self.server.rate, len(breaks),
                 len(excused), len(pauses)), flush=True)
        self.assertEqual([(at / self.server.rate, length) for at, length in breaks
                          if (at, length) not in excused], [],
                         "breaks in the sound (seconds after the first hit heard, frames)")


if __name__ == "__main__":
    unittest.main()
