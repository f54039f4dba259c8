"""The whole program on ALSA's default device where no sound server answers, the device the
fake sound card (tests/support/fake_card): the real binary in a real pseudo-terminal, and
each hit where the card's speaker played it, against the instant the key was written.

The program takes a key's instant when it reads the key, which is after the test wrote it
and before the test has the frame the key drew. So each hit must be heard one delay D (the
hits' median latency) after an instant between the two, within TOLERANCE: a key read late,
as the frame that comes late shows, is no fault of the sound. The ALSA host alone is held to
a frame and a half (tests/audio/audio_fake_card_test.py), with the instants its own driver
names."""

import os
import random
import shutil
import statistics
import tempfile
import time
import unittest

from emulation import EMULATOR, command
from fake_card import Recording, hit_inside, hits_at_speaker, mixers_rendering, write_config
from frames import ENTER, FRAME_END, RESTORE, frame
from pad_program import BIN, NOTICE, is_cooked, play_on_after_a_stream_error, terminal_env
from pty_program import PtyProgram
from sound_server import without_sound_servers

DRIVER = os.environ["AUDIO_PLAY_DRIVER"]
RATE = 48000
TOLERANCE = 0.00025 if not EMULATOR else 0.001  # seconds
SHORT_PAD = 6  # 0.36 s long
LOUD_PAD = 8  # loud from its first frame, so that it is found inside another hit
REST_AFTER = 10.0  # the program's silent pause before its stream rests
DEVICE_GONE = (b"audio stream error: The requested device is no longer available. "
               b"For example, it has been unplugged.\n")


class ProgramOnTheCard(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="thwack-alsa-card-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.keys = []
        self.drawn = []

    def env(self, mode, **options):
        config, self.record = write_config(self.work, mode, **options)
        env = terminal_env(without_sound_servers(os.environ, self.work))
        env.update(ALSA_CONFIG_PATH=config, HOME=self.work, XDG_RUNTIME_DIR=self.work)
        return env

    def rendering(self, mode, pad):
        """The pad as the program's mixer renders it on this card."""
        return mixers_rendering(command(DRIVER), self.env(mode), self.work, pad)

    def start(self, mode, **options):
        """The program on the card, after a hit not counted: under emulation the first is
        slow while its code is translated."""
        program = PtyProgram(command(BIN), self.env(mode, **options))
        self.addCleanup(program.stop)
        self.assertEqual(program.read_until(FRAME_END), ENTER + frame("idle", 80, 24))
        time.sleep(0.3)
        self.strike(program, SHORT_PAD)
        time.sleep(0.6)
        self.keys, self.drawn = [], []
        return program

    def strike(self, program, pad):
        """Writes the pad's key, keeping the instant, and reads its frame, which it returns."""
        program.drain()
        self.keys.append(time.monotonic())
        program.write(b"%d" % pad)
        drawn = program.read_until(FRAME_END)
        self.drawn.append(time.monotonic())
        return drawn

    def strike_spaced(self, program, pad, count):
        # Each key at a random phase of the device's periods, after the last hit ended.
        for _ in range(count):
            self.strike(program, pad)
            time.sleep(0.45 + random.random() * 0.1)

    def quit(self, program, stderr=NOTICE):
        program.read_for(0.2)  # the frames drawn since the last key
        program.write(b"q")
        self.assertEqual(program.read_until(RESTORE), RESTORE)
        self.assertEqual(program.wait(), 0)
        self.assertTrue(is_cooked(program.local_modes()))
        self.assertEqual(bytes(program.stderr), stderr)
        return Recording(self.record)

    def assert_one_delay(self, latencies, keys=None, drawn=None):
        """Each latency (from the key's writing, `keys`) one delay after an instant between
        the key's writing and its frame's arrival (`drawn`)."""
        keys = self.keys if keys is None else keys
        drawn = self.drawn if drawn is None else drawn
        median = statistics.median(latencies)
        outside = ["%.2f ms (its frame came %.2f ms after the key)"
                   % ((latency - median) * 1e3, (frame - key) * 1e3)
                   for latency, key, frame in zip(latencies, keys, drawn)
                   if not -TOLERANCE <= latency - median <= frame - key + TOLERANCE]
        self.assertEqual(outside, [], "hits away from the median delay, %.2f ms"
                         % (median * 1e3))
        return median

    def assert_whole(self, hits):
        self.assertTrue(all(hit.latency is not None for hit in hits), "a hit was not heard")
        self.assertEqual([hit.difference for hit in hits], [0.0] * len(hits),
                         "each hit's largest difference from the mixer's rendering")


class OneDelay(ProgramOnTheCard):
    def test_every_hit_is_heard_one_delay_after_its_key_and_whole(self):
        # Frame by frame, and in 1 ms steps as USB moves: the card rewinds.
        for mode in ("rewind", "steps"):
            with self.subTest(mode=mode):
                clip = self.rendering(mode, SHORT_PAD)
                program = self.start(mode)
                self.strike_spaced(program, SHORT_PAD, 16)
                recording = self.quit(program)
                self.assertEqual(recording.underruns, [])
                hits = hits_at_speaker(recording, self.keys, clip)
                self.assert_whole(hits)
                self.assert_one_delay([hit.latency for hit in hits])

    def test_a_second_hit_is_placed_inside_the_queue_of_the_first(self):
        # The second key of each pair comes a few milliseconds after the first, while the
        # first's frames are queued ahead of the card: it is heard at its own delay, not
        # behind them. It is found where the sound first differs from the first hit alone.
        first_clip = self.rendering("rewind", SHORT_PAD)
        second_clip = self.rendering("rewind", LOUD_PAD)
        program = self.start("rewind")
        for pair in range(6):
            self.strike(program, SHORT_PAD)
            time.sleep(0.004 + pair * 0.001)
            self.strike(program, LOUD_PAD)
            time.sleep(1.5 + random.random() * 0.1)
        recording = self.quit(program)
        firsts = hits_at_speaker(recording, self.keys[0::2], first_clip)
        self.assertTrue(all(hit.latency is not None for hit in firsts))
        latencies = []
        differences = []
        for hit, key in zip(firsts, self.keys[1::2]):
            inside = hit_inside(recording, hit, first_clip, key)
            latencies += [hit.latency, inside.latency if inside is not None else None]
            if inside is None:
                continue
            # Both whole: the card played their sum, the first rewritten around the second.
            played = {hit.frame: first_clip, inside.frame: second_clip}
            end = max(start + len(clip) for start, clip in played.items())
            differences.append(max(
                abs(recording.samples[frame] - sum(clip[frame - start]
                                                   for start, clip in played.items()
                                                   if 0 <= frame - start < len(clip)))
                for frame in range(hit.frame, end)))
        self.assertNotIn(None, latencies)
        self.assertTrue(all(d < 1e-6 for d in differences), differences)  # float sums' rounding
        self.assert_one_delay(latencies)

    def test_where_the_device_cannot_rewind_every_hit_is_at_one_delay_at_the_queues_depth(self):
        # Behind the rate plugin nothing can be rewound: each hit starts at its due frame in
        # the next write, one delay still, no shorter than the queue.
        clip = self.rendering("no-rewind", SHORT_PAD)
        program = self.start("no-rewind")
        self.strike_spaced(program, SHORT_PAD, 12)
        recording = self.quit(program)
        self.assertEqual(recording.underruns, [])
        hits = hits_at_speaker(recording, self.keys, clip)
        self.assertTrue(all(hit.latency is not None for hit in hits))
        self.assertTrue(all(hit.difference <= 1.5 / 32768 for hit in hits))  # 16-bit samples
        median = self.assert_one_delay([hit.latency for hit in hits])
        self.assertGreater(median, 1536 / RATE)  # three of the queue's four periods


class Resting(ProgramOnTheCard):
    def test_the_first_hit_after_a_rest_is_heard_at_the_delay_of_the_others(self):
        clip = self.rendering("rewind", SHORT_PAD)
        program = self.start("rewind")
        self.strike_spaced(program, SHORT_PAD, 3)
        time.sleep(REST_AFTER + 1.0)
        rested = Recording(self.record)  # what the card was told so far, flushed as it paused
        self.assertTrue(rested.rests, "the stream never rested")
        self.strike_spaced(program, SHORT_PAD, 3)
        recording = self.quit(program)
        self.assertEqual(recording.underruns, [])
        hits = hits_at_speaker(recording, self.keys, clip)
        self.assert_whole(hits)
        self.assert_one_delay([hit.latency for hit in hits])


class DeviceLoss(ProgramOnTheCard):
    def test_an_unplugged_card_is_one_error_line_and_the_pads_go_on(self):
        for fail_with in ("ENODEV", "EIO"):
            with self.subTest(fail_with=fail_with):
                program = self.start("rewind", fail_after_ms=1500, fail_with=fail_with)
                struck = self.strike(program, SHORT_PAD)
                play_on_after_a_stream_error(self, program, struck)
                self.quit(program, DEVICE_GONE + NOTICE)
                self.assertEqual(len(Recording(self.record).losses), 1)


if __name__ == "__main__":
    unittest.main()
