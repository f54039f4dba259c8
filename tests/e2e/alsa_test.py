"""The whole program on a machine where no sound server answers and ALSA's default device
plays: the real binary in a real pseudo-terminal, ALSA reading only a private configuration
(ALSA_CONFIG_PATH). The device is ALSA's file plugin feeding a reader that takes the samples
in real time (tests/support/alsa_pacer.py), or its pulse plugin into a private server that
only the plugin knows of."""

import array
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import overrun
from emulation import command
from frames import ENTER, FRAME_END, RESTORE, frame
from pad_program import (BIN, NOTICE, STREAM_ERROR, is_cooked, play_on_after_a_stream_error,
                         terminal_env)
from pty_program import PtyProgram
from sound_server import SoundServer, without_sound_servers

SOURCE_DIR = os.environ.get("THWACK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

PACER = os.path.join(SOURCE_DIR, "tests", "support", "alsa_pacer.py")
DRIVER = os.environ["AUDIO_PLAY_DRIVER"]


def file_device(captured):
    """ALSA's default device as the file plugin, feeding the pacer that keeps `captured`."""
    return ('pcm.!default { type file file "|%s %s %s %%r %%c %%f" format raw '
            "slave.pcm { type null } }\n" % (sys.executable, PACER, captured))


def read_floats(path):
    samples = array.array("f")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) - len(data) % 4])
    return samples


def without_silence(samples):
    """The samples between the first and the last that is not zero."""
    sounding = [i for i, s in enumerate(samples) if s != 0.0]
    return samples[sounding[0]:sounding[-1] + 1] if sounding else samples[:0]


class ProgramOnAlsa(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="thwack-alsa-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def start(self, alsa_config, base=None):
        """The program with ALSA reading only `alsa_config` and no sound server for its own
        PulseAudio layer."""
        config = os.path.join(self.work, "alsa.conf")
        with open(config, "w") as f:
            f.write(alsa_config)
        client = os.path.join(self.work, "client.conf")
        with open(client, "w") as f:
            f.write("autospawn = no\n")
        env = terminal_env(without_sound_servers(os.environ if base is None else base, self.work))
        env["ALSA_CONFIG_PATH"] = config
        env["PULSE_CLIENTCONFIG"] = client
        env["HOME"] = self.work
        env["XDG_RUNTIME_DIR"] = self.work
        self.program_env = env
        program = PtyProgram(command(BIN), env)
        self.addCleanup(program.stop)
        return program

    def mixers_own_hit(self, env):
        """Pad 1 as the build's mixer renders it (tests/audio/audio_play_driver.cpp) on the
        device the program had, without the silence around it."""
        dump = os.path.join(self.work, "dump")
        os.mkdir(dump)
        config = os.path.join(dump, "alsa.conf")
        with open(config, "w") as f:
            f.write(file_device(os.path.join(dump, "played.f32")))
        driver = overrun.run(command(DRIVER, "--dump", dump, "play", "1", "close"),
                             env=dict(env, ALSA_CONFIG_PATH=config), capture_output=True,
                             timeout=60, check=False)
        self.assertEqual(driver.returncode, 0, driver.stderr)
        return without_silence(read_floats(os.path.join(dump, "pad-1.f32")))

    def quit(self, program):
        program.write(b"q")
        self.assertEqual(program.read_until(RESTORE), RESTORE)
        self.assertEqual(program.wait(), 0)
        self.assertTrue(is_cooked(program.local_modes()))


class OnAlsa(ProgramOnAlsa):
    def test_plays_a_hit_on_alsas_default_device_and_quits_cleanly(self):
        captured = os.path.join(self.work, "captured.f32")
        program = self.start(file_device(captured))
        self.assertEqual(program.read_until(FRAME_END), ENTER + frame("idle", 80, 24))
        time.sleep(0.3)  # silence first, so the hit is told from the start
        heard_from = os.path.getsize(captured)
        program.write(b"1")
        self.assertEqual(program.read_until(FRAME_END), frame("hit", pad=0, combo=1))
        time.sleep(0.6)
        self.quit(program)
        self.assertEqual(bytes(program.stderr), NOTICE)
        samples = read_floats(captured)
        before = samples[: heard_from // 4]
        after = samples[heard_from // 4:]
        self.assertEqual(max((abs(s) for s in before), default=0.0), 0.0)
        self.assertGreater(max(abs(s) for s in after), 0.1)
        # Bit for bit the mixer's own rendering of the clip: nothing between the mixer and
        # the device, on this machine or under emulation, changes a sample.
        with open(captured + ".format") as f:
            self.assertEqual(f.read(), "48000 2 FLOAT_LE\n")
        recorded = without_silence(after)
        rendered = self.mixers_own_hit(self.program_env)
        first_difference = next(
            (i for i, (got, want) in enumerate(zip(recorded, rendered)) if got != want), None)
        self.assertEqual((len(recorded), first_difference), (len(rendered), None))

    def test_no_device_is_only_error_no_device_and_the_terminal_is_untouched(self):
        program = self.start("pcm.!default { type hw card 7 }\n")
        before = program.local_modes()
        self.assertEqual(program.wait(timeout=20), 1)
        self.assertEqual(bytes(program.stderr), b"Error: NoDevice\n")
        self.assertEqual(program.read_for(0.2), b"")
        self.assertEqual(program.local_modes(), before)

    def test_a_device_lost_while_playing_is_one_error_line_and_the_pads_go_on(self):
        server = SoundServer(SOURCE_DIR)
        self.addCleanup(server.stop)
        program = self.start('pcm.!default { type pulse server "%s" }\n'
                             % server.values["PULSE_SERVER"], server.env())
        self.assertEqual(program.read_until(FRAME_END), ENTER + frame("idle", 80, 24))
        program.write(b"8")
        self.assertEqual(program.read_until(FRAME_END), frame("hit", pad=7, combo=1))
        os.kill(server.pulse_server_pid, signal.SIGKILL)
        play_on_after_a_stream_error(self, program, frame("hit", pad=7, combo=1))
        self.quit(program)
        lines = bytes(program.stderr).splitlines(keepends=True)
        self.assertEqual(len(lines), 2, program.stderr)
        self.assertTrue(lines[0].startswith(STREAM_ERROR), program.stderr)
        self.assertEqual(lines[1], NOTICE)


# A client asking libjack for a connection, allowed to start a server: what ALSA's JACK
# plugin would do if it did not forbid it.
JACK_CLIENT = """
import ctypes, sys
jack = ctypes.CDLL("libjack.so.0")
jack.jack_client_open.restype = ctypes.c_void_p
status = ctypes.c_int()
sys.exit(0 if jack.jack_client_open(b"thwack-test", 0, ctypes.byref(status)) is None else 1)
"""


class StartsNoServer(ProgramOnAlsa):
    """A jackd stand-in that records being run, first on PATH. libjack starts what ~/.jackdrc
    names (by its path: it does not search PATH), so that file names the stand-in too."""

    def setUp(self):
        super().setUp()
        bin_dir = os.path.join(self.work, "bin")
        os.mkdir(bin_dir)
        self.record = os.path.join(self.work, "jackd-was-run")
        jackd = os.path.join(bin_dir, "jackd")
        with open(jackd, "w") as f:
            f.write('#!/bin/sh\necho "$0 $*" >> "%s"\nexit 1\n' % self.record)
        os.chmod(jackd, 0o755)
        with open(os.path.join(self.work, ".jackdrc"), "w") as f:
            f.write("%s -T -d dummy\n" % jackd)
        self.base = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                         HOME=self.work)
        self.base.pop("JACK_NO_START_SERVER", None)

    def test_probing_a_jack_device_starts_no_jack_server(self):
        # The default is missing, so every listed device is opened, the JACK one among them;
        # no JACK server runs, so it fails and there is no device at all.
        program = self.start(
            "pcm.!default { type hw card 7 }\n"
            "pcm.drums { type jack playback_ports { 0 system:playback_1 1 system:playback_2 } "
            'hint { show on description "JACK" } }\n', self.base)
        self.assertEqual(program.wait(timeout=30), 1)
        self.assertEqual(bytes(program.stderr), b"Error: NoDevice\n")
        self.assertFalse(os.path.exists(self.record), "jackd was started")

    def test_the_stand_in_is_what_a_jack_client_starts(self):
        # Without this, the test above would pass whether or not a server could start.
        subprocess.run([sys.executable, "-c", JACK_CLIENT], env=self.base, timeout=60,
                       stdin=subprocess.DEVNULL, capture_output=True, check=False)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.record) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(self.record) as f:
            self.assertIn("-d dummy", f.read())


if __name__ == "__main__":
    unittest.main()
