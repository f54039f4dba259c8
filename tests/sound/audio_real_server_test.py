"""Playback through a real sound server (PulseAudio, or PipeWire as THWACK_SOUND_SERVER_KIND
says): a private server with a null sink, started by scripts/with-sound-server, its monitor
recorded with parec, the audio play driver opening the default output as the program does."""

import array
import math
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.environ["THWACK_SOURCE_DIR"]
DRIVER = os.environ["AUDIO_PLAY_DRIVER"]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))

from sound_server import SoundServer  # noqa: E402

DEVICE_GONE = ("audio stream error: The requested device is no longer available. "
               "For example, it has been unplugged.")
F32 = 10  # the driver prints the encoding's position in SampleEncoding


def run_driver(args, env, timeout=30):
    return subprocess.run([DRIVER] + args, env=env, capture_output=True, text=True,
                          timeout=timeout)


def read_f32(path):
    samples = array.array("f")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    return samples


def first_loud(samples, channels, start=0, threshold=0.01):
    for frame in range(start, len(samples) // channels):
        if abs(samples[frame * channels]) > threshold:
            return frame
    raise AssertionError("no sound found")


def align(recording, expected, channels, search_from):
    """The frame of `recording` where `expected` starts: found near the first loud frames of
    each, then settled by cross-correlation of the first channel."""
    expected_onset = first_loud(expected, channels)
    rough = first_loud(recording, channels, search_from) - expected_onset
    window = range(expected_onset, min(expected_onset + 4096, len(expected) // channels))

    def correlation(lag):
        total = 0.0
        for frame in window:
            at = (frame + lag) * channels
            if 0 <= at < len(recording):
                total += recording[at] * expected[frame * channels]
        return total

    return max(range(max(0, rough - 64), rough + 65), key=correlation)


def compare(recording, expected, channels, offset):
    """The recorded level relative to the expected one, and the relative error left."""
    cross = energy = error = 0.0
    for i, want in enumerate(expected):
        got = recording[offset * channels + i] if offset * channels + i < len(recording) else 0.0
        cross += got * want
        energy += want * want
        error += (got - want) ** 2
    return cross / energy, math.sqrt(error / energy)


class RecordedPlayback(unittest.TestCase):
    def play_and_record(self, rate, channels):
        server = SoundServer(SOURCE_DIR, rate=rate, channels=channels)
        self.addCleanup(server.stop)
        work = tempfile.mkdtemp()
        recorded = os.path.join(work, "recorded.f32")
        with open(recorded, "wb") as out:
            parec = subprocess.Popen(
                ["parec", "-d", server.sink + ".monitor", "--rate=%d" % rate,
                 "--channels=%d" % channels, "--format=float32le", "--latency-msec=10",
                 "--raw"], stdout=out, env=server.env())
            time.sleep(0.3)
            result = run_driver(["--dump", work, "play", "1", "sleep", "800", "play", "7",
                                 "sleep", "1500"], server.env())
            time.sleep(0.3)
            parec.send_signal(signal.SIGINT)
            parec.wait(timeout=10)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split("\n")[0],
                         "opened %d %d %d 2048" % (channels, rate, F32))
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn("audio output", lines[0])

        recording = read_f32(recorded)
        search_from = 0
        for pad in (1, 7):
            expected = read_f32(os.path.join(work, "pad-%d.f32" % pad))
            offset = align(recording, expected, channels, search_from)
            level, residual = compare(recording, expected, channels, offset)
            with self.subTest(pad=pad):
                self.assertAlmostEqual(level, 1.0, delta=0.01)
                self.assertLess(residual, 0.01)
            search_from = offset + len(expected) // channels

    def test_stereo_48k_sink_hears_the_clips_at_their_volume(self):
        # Pad 1 plays unconverted, pad 7 (44.1 kHz) converted by the mixer.
        self.play_and_record(48000, 2)

    def test_mono_44k_sink_hears_the_left_channel_and_the_other_conversion(self):
        self.play_and_record(44100, 1)

    def test_six_channel_sink_hears_the_clips_on_its_first_two_channels(self):
        self.play_and_record(48000, 6)


def shown_sample_format(server):
    """The sink's sample format as the server shows it to its clients, in the lower case
    that pactl takes ("ulaw" is shown as "uLaw")."""
    listed = subprocess.run(["pactl", "list", "short", "sinks"], env=server.env(), check=True,
                            capture_output=True, text=True).stdout
    for line in listed.splitlines():
        fields = line.split("\t")
        if fields[1] == server.sink:
            return fields[3].split()[0].lower()
    raise AssertionError("no sink %s in %r" % (server.sink, listed))


class SinkFormats(unittest.TestCase):
    def test_sink_formats_the_mixer_cannot_write_open_in_the_native_equivalent(self):
        # The server converts; the output keeps the sink's rate, channels and short buffer.
        # PipeWire shows every sink in its graph's float format, whatever was asked.
        encodings = {"s24le": 2, "s16be": 1, "ulaw": 1, "s32le": 3, "u8": 5, "float32le": F32}
        for sink_format in ("s24le", "s16be", "ulaw", "s32le", "u8"):
            with self.subTest(sink_format=sink_format):
                server = SoundServer(SOURCE_DIR, rate=44100, channels=2, sample_format=sink_format)
                try:
                    shown = shown_sample_format(server)
                    result = run_driver(["play", "1", "sleep", "200"], server.env())
                finally:
                    server.stop()
                self.assertEqual(shown, "float32le" if server.kind == "pipewire" else sink_format)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, "opened 2 44100 %d 2048\n" % encodings[shown])
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)


class LostDevice(unittest.TestCase):
    def start_playing(self, server):
        driver = subprocess.Popen(
            [DRIVER, "play", "7", "mark", "sleep", "1000", "play", "1", "sleep", "200"],
            env=server.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(driver.stdout.readline().startswith("opened "))
        self.assertEqual(driver.stdout.readline(), "mark\n")
        time.sleep(0.2)
        return driver

    def assert_one_fault_then_the_notice(self, driver):
        out, err = driver.communicate(timeout=30)
        self.assertEqual(driver.returncode, 0, err)
        lines = err.splitlines()
        self.assertEqual(len(lines), 2, err)
        self.assertEqual(lines[0], DEVICE_GONE)
        self.assertIn("audio output", lines[1])

    def test_killed_server_gives_one_error_line_and_the_program_carries_on(self):
        server = SoundServer(SOURCE_DIR)
        self.addCleanup(server.stop)
        driver = self.start_playing(server)
        os.kill(server.server_pid, signal.SIGKILL)
        self.assert_one_fault_then_the_notice(driver)

    def test_removed_sink_gives_one_error_line(self):
        server = SoundServer(SOURCE_DIR)
        self.addCleanup(server.stop)
        driver = self.start_playing(server)
        subprocess.run(["pactl", "unload-module", "module-null-sink"], env=server.env(),
                       check=True, capture_output=True)
        self.assert_one_fault_then_the_notice(driver)


class NoServer(unittest.TestCase):
    def test_no_server_is_no_device_and_nothing_else(self):
        env = dict(os.environ)
        env["PULSE_SERVER"] = "unix:/nonexistent/thwack/native"
        result = run_driver(["play", "1"], env)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "Error: NoDevice\n")
        self.assertEqual(result.stdout, "")

    def test_server_that_never_answers_does_not_hang_start_up(self):
        # A socket that accepts connections into its backlog and never speaks.
        work = tempfile.mkdtemp()
        path = os.path.join(work, "native")
        silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        silent.bind(path)
        silent.listen(8)
        self.addCleanup(silent.close)
        env = dict(os.environ)
        env["PULSE_SERVER"] = "unix:" + path
        result = run_driver(["play", "1"], env, timeout=15)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "Error: NoDevice\n")


if __name__ == "__main__":
    unittest.main()
