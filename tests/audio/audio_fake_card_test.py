"""The fake sound card the ALSA tests time their hits on (tests/support/fake_card), checked
against clicks written at instants worked out from its status (the probe), and then the ALSA
host on it through the audio play driver, which names the instant each clip is timed from."""

import os
import shutil
import statistics
import subprocess
import tempfile
import types
import unittest

from emulation import EMULATOR, command
from fake_card import (MODES, Recording, hit_inside, hits_at_speaker, mixers_rendering,
                       write_config)
from sound_server import without_sound_servers

PROBE = os.environ["FAKE_CARD_PROBE"]
DRIVER = os.environ["AUDIO_PLAY_DRIVER"]
RATE = 48000
FRAME = 1.0 / RATE
# How far each clip may be from the clips' median delay: a frame and a half (the program starts
# a clip at the frame nearest its due instant, and the card dates a status to the nearest
# frame); under emulation, whose translated code runs at uneven speed, a quarter of a
# millisecond.
WITHIN = 1.5 * FRAME if not EMULATOR else 0.00025
# The driver's count of late starts has the clip not counted in it, late under emulation
# while its code was translated.
LATE_ALLOWED = 0 if not EMULATOR else 1
ENCODINGS = ("FLOAT_LE", "S32_LE", "S24_LE", "S16_LE", "S8", "U8", "U16_LE", "U24_LE", "U32_LE",
             "FLOAT64_LE")
DEVICE_GONE = ("audio stream error: The requested device is no longer available. "
               "For example, it has been unplugged.")


class OnTheCard(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="thwack-fake-card-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def env(self, mode, **options):
        config, self.record = write_config(self.work, mode, **options)
        env = without_sound_servers(os.environ, self.work)
        env["ALSA_CONFIG_PATH"] = config
        return env

    def probe(self, mode, encoding, clicks, *how, **options):
        result = subprocess.run(command(PROBE, encoding, str(RATE), "2", str(clicks), *how),
                                env=self.env(mode, **options), capture_output=True, text=True,
                                timeout=60, check=False)
        return result, [int(line.split()[1]) / 1e9 for line in result.stdout.splitlines()
                        if line.startswith("click ")]

    def clicks_played(self):
        """The instant of each click the card played: a frame far from silence."""
        recording = Recording(self.record)
        return [recording.instant_of(frame) for frame, sample in enumerate(recording.samples)
                if abs(sample) > 0.2]


class Clock(OnTheCard):
    def test_each_click_plays_within_a_frame_of_the_instant_its_status_gave(self):
        # Written after the queue, and into it after a rewind to a safeguard past the
        # pointer; frame by frame, in 1 ms steps, and through a plugin that cannot rewind.
        for mode, encoding, how in (("rewind", "FLOAT_LE", ()), ("rewind", "FLOAT_LE", ("rewind",)),
                                    ("steps", "FLOAT_LE", ("rewind",)),
                                    ("no-rewind", "S16_LE", ("rewind",))):
            with self.subTest(mode=mode, how=how):
                result, due = self.probe(mode, encoding, 12, *how)
                self.assertEqual(result.returncode, 0, result.stderr)
                played = self.clicks_played()
                self.assertEqual(len(played), 12)
                misses = [round((p - d) * 1e6, 1) for p, d in zip(played, due)]
                self.assertTrue(all(abs(m) <= FRAME * 1e6 for m in misses), misses)

    def test_what_can_be_rewound(self):
        # The whole queue but what the pointer took; nothing behind the rate plugin.
        for mode, least, most in (("rewind", 1024, 2048), ("steps", 1024 - 48, 2048),
                                  ("no-rewind", 0, 0)):
            with self.subTest(mode=mode):
                result, _ = self.probe(mode, "S16_LE", 4, "rewind")
                self.assertEqual(result.returncode, 0, result.stderr)
                rewindable = [int(line.split()[1]) for line in result.stdout.splitlines()
                              if line.startswith("rewindable ")]
                self.assertEqual(len(rewindable), 4)
                self.assertTrue(all(least <= r <= most for r in rewindable), rewindable)

    def test_every_encoding_is_recorded_as_written(self):
        for encoding in ENCODINGS:
            with self.subTest(encoding=encoding):
                result, due = self.probe("rewind", encoding, 3)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(Recording(self.record).format, encoding)
                played = self.clicks_played()
                self.assertEqual(len(played), 3)
                self.assertTrue(all(abs(p - d) <= FRAME for p, d in zip(played, due)))

    def test_an_unplugged_card_fails_as_unplugged(self):
        for fail_with, text in (("ENODEV", "No such device"), ("EIO", "Input/output error")):
            with self.subTest(fail_with=fail_with):
                result, _ = self.probe("rewind", "FLOAT_LE", 200, fail_after_ms=300,
                                       fail_with=fail_with)
                self.assertEqual(result.returncode, 1)
                self.assertIn(text, result.stderr)
                self.assertEqual(len(Recording(self.record).losses), 1)


class AlsaHostOnTheCard(OnTheCard):
    """The ALSA host as the program opens it, each clip timed from the instant the driver
    names (--times), as a key's is, each held to WITHIN of the clips' median delay."""

    def play(self, mode, steps, first_only=False, **options):
        env = self.env(mode, **options)
        clip = self.clip = mixers_rendering(command(DRIVER), env, self.work, 6)
        env = self.env(mode, **options)  # a fresh recording
        # The clips come once the stream has played a while, as a player's keys do, after
        # one not counted: under emulation the first is slow while its code is translated.
        options_end = next(i for i, step in enumerate(steps) if not step.startswith("--")
                           and (i == 0 or not steps[i - 1].startswith("--")))
        steps = steps[:options_end] + ["sleep", "300", "play", "6", "sleep", "600"] + \
            steps[options_end:]
        result = subprocess.run(command(DRIVER, "--times", "--late", *steps), env=env,
                                capture_output=True, text=True, timeout=60, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        instants = self.instants = [float(line.split()[1]) for line in result.stdout.splitlines()
                                    if line.startswith("played ")][1:]
        recording = Recording(self.record)
        self.assertEqual(recording.underruns, [])
        if first_only:  # the clips of pad 6 among them: every other, from the first
            hits = [hits_at_speaker(recording, [instant], clip)[0] if i % 2 == 0 else None
                    for i, instant in enumerate(instants)]
            return recording, hits, result.stdout
        hits = hits_at_speaker(recording, instants, clip)
        self.assertTrue(all(hit.latency is not None for hit in hits))
        return recording, hits, result.stdout

    def assert_one_delay(self, hits, within=WITHIN):
        latencies = [hit.latency for hit in hits]
        median = statistics.median(latencies)
        off = [round((latency - median) * 1e6, 1) for latency in latencies]
        self.assertTrue(all(abs(o) <= within * 1e6 for o in off),
                        "each hit's distance from the median (%.2f ms), in us: %s"
                        % (median * 1e3, off))
        return median

    def assert_none_late(self, out):
        late = int(next(line for line in out.splitlines() if line.startswith("late ")).split()[1])
        self.assertLessEqual(late, LATE_ALLOWED, "clips started late")

    def steps(self, pauses_ms):
        steps = []
        for pause in pauses_ms:
            steps += ["play", "6", "sleep", str(pause)]
        return steps

    def test_each_clip_plays_its_delay_after_its_instant_within_a_frame(self):
        # Clips at every phase of the device's periods; with rewinds, in 1 ms steps, and
        # where nothing rewinds (one delay still, at the queue's depth). Each whole.
        pauses = [470 + (i * 37) % 90 for i in range(12)]
        for mode in MODES:
            with self.subTest(mode=mode):
                recording, hits, out = self.play(mode, self.steps(pauses))
                median = self.assert_one_delay(hits)
                self.assert_none_late(out)
                if mode == "no-rewind":
                    self.assertGreater(median, 1024 / RATE)
                resolution = 0.0 if recording.format.startswith("FLOAT") else 1.5 / 32768
                self.assertTrue(all(hit.difference <= resolution for hit in hits),
                                [hit.difference for hit in hits])

    def test_a_clip_inside_the_queue_of_the_one_before_plays_at_its_delay(self):
        # The second clip of each pair comes 7 ms after the first, while the first's frames
        # are still queued ahead of the device: it is placed among them, at its own delay.
        steps = []
        for i in range(6):
            steps += ["play", "6", "sleep", "7", "play", "8", "sleep", str(1500 + i * 41)]
        recording, hits, out = self.play("rewind", steps, first_only=True)
        clip = self.clip
        firsts = hits[0::2]
        latencies = []
        for hit, key in zip(firsts, self.instants[1::2]):
            inside = hit_inside(recording, hit, clip, key)
            latencies += [hit.latency, inside.latency if inside is not None else None]
        self.assertNotIn(None, latencies)
        self.assert_one_delay([types.SimpleNamespace(latency=latency) for latency in latencies])
        self.assert_none_late(out)

    def test_the_first_clip_after_a_rest_plays_at_the_delay_of_the_others(self):
        _, hits, _ = self.play("rewind", ["--rest-after", "200"] + self.steps(
            [500, 500, 1200, 500, 1300, 500]))
        self.assert_one_delay(hits)

    def test_an_unplugged_card_is_one_error_line(self):
        env = self.env("rewind", fail_after_ms=700)
        result = subprocess.run(command(DRIVER, *self.steps([500, 500, 500])), env=env,
                                capture_output=True, text=True, timeout=60, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.splitlines()[0], DEVICE_GONE)
        self.assertEqual(len(result.stderr.splitlines()), 2, result.stderr)


if __name__ == "__main__":
    unittest.main()
