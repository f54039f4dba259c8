"""Playback through ALSA where no sound server answers. There is no sound card here: ALSA's
own plugins stand in for one, named in a private configuration (ALSA_CONFIG_PATH replaces
the system's whole alsa.conf). The file plugin writes what the device was given into a pipe
read in real time by tests/support/alsa_pacer.py; the pulse plugin plays into a private
PulseAudio server that thwack's own PulseAudio layer is kept from finding."""

import array
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import overrun
from audio_real_server_test import F32, align, compare, read_f32
from emulation import command
from pad_program import NOTICE
from sound_server import SoundServer, without_sound_servers

SOURCE_DIR = os.environ["THWACK_SOURCE_DIR"]
DRIVER = os.environ["AUDIO_PLAY_DRIVER"]

PACER = os.path.join(SOURCE_DIR, "tests", "support", "alsa_pacer.py")
DEVICE_GONE = ("audio stream error: The requested device is no longer available. "
               "For example, it has been unplugged.")


def capture_pcm(path, extra=""):
    """A device that keeps what it is given in `path`, at the pace of a real one."""
    return ('{ type file file "|%s %s %s %%r %%c %%f" format raw slave.pcm { type null } %s}'
            % (sys.executable, PACER, path, extra))


class AlsaCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="thwack-alsa-")

    def env(self, config, base=None):
        """The driver's environment: ALSA reads only `config`, and no sound server answers
        thwack's PulseAudio layer."""
        path = os.path.join(self.work, "alsa.conf")
        with open(path, "w") as f:
            f.write(config)
        env = without_sound_servers(os.environ if base is None else base, self.work)
        env["ALSA_CONFIG_PATH"] = path
        client = os.path.join(self.work, "client.conf")
        with open(client, "w") as f:
            f.write("autospawn = no\n")
        env["PULSE_CLIENTCONFIG"] = client
        return env

    def run_driver(self, args, env, timeout=30):
        return overrun.run(command(DRIVER, *args), env=env, capture_output=True, text=True,
                           timeout=timeout)

    def assert_only_the_notice(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertEqual(lines[0] + "\n", NOTICE.decode())


class BitExact(AlsaCase):
    def assert_exactly(self, recording, pads):
        """Every sample of each pad's rendering, in order, as the device was given it."""
        search_from = 0
        for pad in pads:
            expected = read_f32(os.path.join(self.work, "pad-%d.f32" % pad))
            got_onset = next(i for i in range(search_from * 2, len(recording)) if recording[i])
            want_onset = next(i for i, s in enumerate(expected) if s)
            start = got_onset - want_onset
            with self.subTest(pad=pad):
                self.assertEqual(start % 2, 0)
                self.assertEqual(recording[start:start + len(expected)], expected)
            search_from = (start + len(expected)) // 2

    def test_the_device_gets_exactly_the_mixers_rendering_of_both_clips(self):
        # Pad 1 (48 kHz) unconverted and pad 7 (44.1 kHz) resampled, at 0.8, one after the
        # other: every sample the device was given is the mixer's own.
        captured = os.path.join(self.work, "captured.f32")
        result = self.run_driver(["--dump", self.work, "play", "1", "sleep", "700", "play", "7",
                                  "sleep", "1300"], self.env("pcm.!default " + capture_pcm(captured)))
        self.assert_only_the_notice(result)
        self.assertEqual(result.stdout.split("\n")[0], "opened 2 48000 %d 2048" % F32)
        with open(captured + ".format") as f:
            self.assertEqual(f.read(), "48000 2 FLOAT_LE\n")
        self.assert_exactly(read_f32(captured), (1, 7))

    def test_the_first_clip_after_a_rest_reaches_the_device_exactly(self):
        # Silent for a tenth of a second after pad 1, the stream rests (the device pauses
        # with a little silence still queued, or drops it); pad 7 wakes it, every sample of
        # both as the mixer made them.
        captured = os.path.join(self.work, "captured.f32")
        result = self.run_driver(["--rest-after", "100", "--dump", self.work, "play", "1",
                                  "sleep", "1000", "play", "7", "sleep", "1300"],
                                 self.env("pcm.!default " + capture_pcm(captured)))
        self.assert_only_the_notice(result)
        self.assert_exactly(read_f32(captured), (1, 7))


class DefaultFormat(AlsaCase):
    def test_a_converting_device_is_opened_in_two_channels_at_48k_float(self):
        # plug takes every rate from 4 kHz and up to 10,000 channels; the device behind it
        # is mono 16-bit at 44.1 kHz, and plug converts.
        captured = os.path.join(self.work, "captured.s16")
        config = ("pcm.!default { type plug slave { pcm card format S16_LE rate 44100 "
                  "channels 1 } }\npcm.card " + capture_pcm(captured))
        result = self.run_driver(["play", "1", "sleep", "600"], self.env(config))
        self.assert_only_the_notice(result)
        self.assertEqual(result.stdout, "opened 2 48000 %d 2048\n" % F32)
        with open(captured + ".format") as f:
            self.assertEqual(f.read(), "44100 1 S16_LE\n")
        samples = array.array("h")
        with open(captured, "rb") as f:
            data = f.read()
        samples.frombytes(data[: len(data) - len(data) % 2])
        self.assertGreater(max(abs(s) for s in samples), 3000)


class FallBack(AlsaCase):
    def test_a_missing_default_falls_back_to_a_listed_device_and_skips_null(self):
        captured = os.path.join(self.work, "captured.f32")
        config = (
            "pcm.!default { type hw card 7 }\n"
            'pcm.null { type null hint { show on description "Discard" } }\n'
            "pcm.speaker " + capture_pcm(captured, 'hint { show on description "Speaker" } '))
        result = self.run_driver(["play", "1", "sleep", "600"], self.env(config))
        self.assert_only_the_notice(result)
        self.assertEqual(result.stdout, "opened 2 48000 %d 2048\n" % F32)
        self.assertGreater(max(abs(s) for s in read_f32(captured)), 0.1)

    def test_no_device_at_all_is_no_device_and_not_one_alsa_line(self):
        for name, config in (
            ("missing card", "pcm.!default { type hw card 7 }\n"),
            ("only null", 'pcm.!default { type hw card 7 }\n'
                          'pcm.null { type null hint { show on description "Discard" } }\n'),
        ):
            with self.subTest(name):
                result = self.run_driver(["play", "1"], self.env(config))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, "Error: NoDevice\n")
                self.assertEqual(result.stdout, "")

    def test_the_systems_own_configuration_without_a_card_says_only_no_device(self):
        # Without a card the system's default writes eight "ALSA lib" lines unless the
        # program silences them; its plugins (JACK's among them) are tried and fail too.
        env = self.env("")
        del env["ALSA_CONFIG_PATH"]
        env["HOME"] = self.work
        result = self.run_driver(["play", "1"], env)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "Error: NoDevice\n")


class ThroughASoundServersPlugin(AlsaCase):
    """ALSA's pulse plugin as the default device, into a private server that only the
    plugin knows of: the ALSA layer plays, with a real device's timing."""

    def setUp(self):
        super().setUp()
        self.server = SoundServer(SOURCE_DIR)
        self.addCleanup(self.server.stop)

    def plugin_env(self):
        # The plugin reports underruns to the stream, as a sound card does.
        return self.env('pcm.!default { type pulse server "%s" handle_underrun true }\n'
                        % self.server.values["PULSE_SERVER"], self.server.env())

    def record(self, driver_args, while_playing=lambda driver: None):
        """The driver's result and what the server's sink played meanwhile."""
        recorded = os.path.join(self.work, "recorded.f32")
        with open(recorded, "wb") as out:
            parec = subprocess.Popen(
                ["parec", "-d", self.server.sink + ".monitor", "--rate=48000", "--channels=2",
                 "--format=float32le", "--latency-msec=10", "--raw"], stdout=out,
                env=self.server.env())
            time.sleep(0.3)
            driver = subprocess.Popen(command(DRIVER, "--dump", self.work, *driver_args),
                                      env=self.plugin_env(), stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True)
            self.addCleanup(driver.kill)
            opened = driver.stdout.readline()
            while_playing(driver)
            out_text, err_text = overrun.communicate(driver, 30)
            time.sleep(0.3)
            parec.send_signal(signal.SIGINT)
            parec.wait(timeout=10)
        self.assertEqual(opened, "opened 2 48000 %d 2048\n" % F32, err_text)
        self.assert_only_the_notice(
            subprocess.CompletedProcess(driver.args, driver.returncode, out_text, err_text))
        return read_f32(recorded)

    def assert_heard(self, recording, pads):
        search_from = 0
        for pad in pads:
            expected = read_f32(os.path.join(self.work, "pad-%d.f32" % pad))
            offset = align(recording, expected, 2, search_from)
            level, residual = compare(recording, expected, 2, offset)
            with self.subTest(pad=pad):
                self.assertAlmostEqual(level, 1.0, delta=0.01)
                self.assertLess(residual, 0.01)
            search_from = offset + len(expected) // 2

    def test_the_clips_are_heard_at_their_volume(self):
        recording = self.record(["play", "1", "sleep", "800", "play", "7", "sleep", "1500"])
        self.assert_heard(recording, (1, 7))

    def test_playing_goes_on_after_the_program_was_held_up(self):
        # The whole driver stops for far longer than the device buffer lasts, so the device
        # runs dry; once the driver runs again, the next clip is heard whole and nothing is
        # reported.
        def stall(driver):
            self.assertEqual(driver.stdout.readline(), "mark\n")
            os.kill(driver.pid, signal.SIGSTOP)
            time.sleep(0.4)
            os.kill(driver.pid, signal.SIGCONT)

        recording = self.record(["mark", "sleep", "600", "play", "7", "sleep", "1500"], stall)
        self.assert_heard(recording, (7,))

    def test_a_silent_stream_rests_corked_and_the_next_clip_wakes_it_whole(self):
        corked = []

        def look_while_resting(driver):
            self.assertEqual(driver.stdout.readline(), "mark\n")
            corked.append(self.server.stream_rests())
            self.assertEqual(driver.stdout.readline(), "mark\n")
            corked.append(self.server.stream_rests())

        # Pad 1 ends after 432 ms; 300 ms of silence later the stream rests. The first mark
        # comes while it rests, the second while pad 7 plays.
        recording = self.record(["--rest-after", "300", "play", "1", "sleep", "1500", "mark",
                                 "sleep", "300", "play", "7", "sleep", "300", "mark",
                                 "sleep", "1000"], look_while_resting)
        self.assertEqual(corked, [True, False])
        self.assert_heard(recording, (1, 7))

    def assert_one_fault_then_the_notice(self, driver, out_expected):
        out, err = overrun.communicate(driver, 30)
        self.assertEqual(driver.returncode, 0, err)
        self.assertEqual(out, out_expected)
        lines = err.splitlines()
        self.assertEqual(len(lines), 2, err)
        self.assertEqual(lines[0], DEVICE_GONE)
        self.assertEqual(lines[1] + "\n", NOTICE.decode())

    def test_a_device_that_fails_while_resting_gives_one_error_line(self):
        driver = subprocess.Popen(
            command(DRIVER, "--rest-after", "100", "play", "6", "sleep", "1000", "mark", "sleep",
                    "500", "play", "1", "sleep", "500"), env=self.plugin_env(),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(driver.kill)
        self.assertTrue(driver.stdout.readline().startswith("opened "))
        self.assertEqual(driver.stdout.readline(), "mark\n")
        self.assertTrue(self.server.stream_rests())
        os.kill(self.server.pulse_server_pid, signal.SIGKILL)
        self.assert_one_fault_then_the_notice(driver, "")

    def start_playing(self):
        driver = subprocess.Popen(
            command(DRIVER, "play", "7", "mark", "sleep", "1000", "play", "1", "sleep", "200",
                    "close", "mark"), env=self.plugin_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True)
        self.addCleanup(driver.kill)
        self.assertTrue(driver.stdout.readline().startswith("opened "))
        self.assertEqual(driver.stdout.readline(), "mark\n")
        time.sleep(0.2)
        return driver

    def test_a_device_that_fails_while_playing_gives_one_error_line(self):
        driver = self.start_playing()
        os.kill(self.server.pulse_server_pid, signal.SIGKILL)
        self.assert_one_fault_then_the_notice(driver, "mark\n")

    def test_closing_ends_even_when_the_device_stopped_answering(self):
        driver = self.start_playing()
        os.kill(self.server.pulse_server_pid, signal.SIGSTOP)
        self.addCleanup(os.kill, self.server.pulse_server_pid, signal.SIGCONT)
        out, err = overrun.communicate(driver, 15)  # closed, not stuck in the device
        self.assertEqual(driver.returncode, 0, err)
        self.assertEqual(out, "mark\n")


if __name__ == "__main__":
    unittest.main()
