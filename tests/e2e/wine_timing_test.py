"""The Windows program under Wine hears every hit one constant delay after its key: the
output thread times each buffer from the engine's clock, so a hit starts at the frame its
key makes it due at rather than at the next buffer's start, wherever in the engine's period
the key falls. Keys go to the program's terminal at random phases, and each hit's onset at a
PulseAudio null sink's monitor is dated against its key.

Placed at the next buffer's start, the onsets would spread over the whole engine period
(10 ms under Wine) behind their keys; placed at their frames they spread by what the key's
way through Wine's console, the engine's signal and the recorder's dating add, well under a
millisecond on a quiet machine. The bound is far above that, and far below a period."""

import random
import statistics
import time
import unittest

from frames import FRAME_END
from monitor_recording import MonitorRecording
from pty_program import PtyProgram
from sound_server import SoundServer
from wine_program import SOURCE_DIR, piped, wine_env

RATE = 48_000
CHANNELS = 2
HITS = 20
ONSET = 0.01  # a hit's first frame is far louder than this; silence is exactly 0
SEARCH_FRAMES = RATE // 5  # a hit is looked for within 200 ms of its key
GAP_FRAMES = 16  # a break: this many frames in a row exactly silent, in a hit's first 200 ms
# p90 - p10 of the onsets behind their keys. Hits at the next buffer's start spread over
# about 8 ms of the 10 ms period; placed, 0.3-0.6 ms on a quiet machine, and on one with every
# core busy Wine's stream, running dry, can shift all later sound by a couple of ms.
SPREAD_BOUND_MS = 4.0


class HitsAtOneDelay(unittest.TestCase):
    def setUp(self):
        self.server = SoundServer(SOURCE_DIR, kind="pulseaudio")
        self.addCleanup(self.server.stop)

    def test_every_hit_is_heard_whole_one_constant_delay_after_its_key(self):
        env = self.server.env(wine_env())
        env["TERM"] = "xterm-256color"
        program = PtyProgram(piped(), env)
        self.addCleanup(program.stop)
        program.read_until(FRAME_END, timeout=60)
        # The first key read through Wine's console comes some 6 ms later than every other,
        # with or without placement (its console's first use): struck before the recording,
        # it is not counted.
        program.drain()
        program.write(b"7")
        program.read_until(FRAME_END)
        time.sleep(1.5)
        recorder = MonitorRecording(self.server, RATE, CHANNELS, 20)
        time.sleep(1.0)
        generator = random.Random(38)
        keys = []
        for i in range(HITS):
            program.drain()
            keys.append(time.monotonic())
            program.write(b"7" if i % 2 == 0 else b"8")
            # The clips die away in a second and a half; the random part puts each key at
            # another phase of the engine's period.
            time.sleep(1.5 + generator.random() * 0.02)
        samples, dates = recorder.stop()
        program.write(b"q")
        program.read_for(1.0)
        self.assertEqual(program.wait(timeout=30), 0)

        frames = len(samples) // CHANNELS
        delays = []
        for n, key in enumerate(keys):
            first = dates.first_at_or_after(key)
            self.assertIsNotNone(first, "hit %d: recorded nothing after its key" % n)
            onset = next((frame for frame in range(first, min(frames, first + SEARCH_FRAMES))
                          if abs(samples[frame * CHANNELS]) >= ONSET), None)
            self.assertIsNotNone(onset, "hit %d: not heard within 200 ms" % n)
            delays.append((dates.of(onset) - key) * 1000)
            run = 0
            for frame in range(onset, min(frames, onset + SEARCH_FRAMES)):
                silent = all(samples[frame * CHANNELS + c] == 0.0 for c in range(CHANNELS))
                run = run + 1 if silent else 0
                self.assertLess(run, GAP_FRAMES, "hit %d broke off %.1f ms after its onset"
                                % (n, (frame - onset) * 1000 / RATE))
        ordered = sorted(delays)
        spread = ordered[int(0.9 * (HITS - 1))] - ordered[int(0.1 * (HITS - 1))]
        self.assertLessEqual(
            spread, SPREAD_BOUND_MS,
            "onsets behind their keys, ms: %s (median %.2f)"
            % (", ".join("%.2f" % d for d in delays), statistics.median(delays)))


if __name__ == "__main__":
    unittest.main()
