"""The whole program on a machine where no sound server answers and ALSA's default device
plays: the real binary in a real pseudo-terminal, ALSA reading only a private configuration
(ALSA_CONFIG_PATH). The device is ALSA's file plugin feeding a reader that takes the samples
in real time (tests/support/alsa_pacer.py), or its pulse plugin into a private server that
only the plugin knows of."""

import array
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

from frames import ENTER, FRAME_END, RESTORE, frame
from pad_program import (BIN, NOTICE, STREAM_ERROR, is_cooked, play_on_after_a_stream_error,
                         terminal_env)
from pty_program import PtyProgram
from sound_server import SoundServer

SOURCE_DIR = os.environ.get("THWACK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

PACER = os.path.join(SOURCE_DIR, "tests", "support", "alsa_pacer.py")


class OnAlsa(unittest.TestCase):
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
        env = terminal_env(os.environ if base is None else base)
        env["ALSA_CONFIG_PATH"] = config
        env["PULSE_SERVER"] = "unix:" + os.path.join(self.work, "no-server-here")
        env["PULSE_CLIENTCONFIG"] = client
        env["HOME"] = self.work
        env["XDG_RUNTIME_DIR"] = self.work
        program = PtyProgram([BIN], env)
        self.addCleanup(program.stop)
        return program

    def quit(self, program):
        program.write(b"q")
        self.assertEqual(program.read_until(RESTORE), RESTORE)
        self.assertEqual(program.wait(), 0)
        self.assertTrue(is_cooked(program.local_modes()))

    def test_plays_a_hit_on_alsas_default_device_and_quits_cleanly(self):
        captured = os.path.join(self.work, "captured.f32")
        program = self.start(
            'pcm.!default { type file file "|%s %s %s %%r %%c %%f" format raw '
            "slave.pcm { type null } }\n" % (sys.executable, PACER, captured))
        self.assertEqual(program.read_until(FRAME_END), ENTER + frame("idle", 80, 24))
        time.sleep(0.3)  # silence first, so the hit is told from the start
        heard_from = os.path.getsize(captured)
        program.write(b"1")
        self.assertEqual(program.read_until(FRAME_END), frame("hit", pad=0, combo=1))
        time.sleep(0.6)
        self.quit(program)
        self.assertEqual(bytes(program.stderr), NOTICE)
        samples = array.array("f")
        with open(captured, "rb") as f:
            data = f.read()
        samples.frombytes(data[: len(data) - len(data) % 4])
        before = samples[: heard_from // 4]
        after = samples[heard_from // 4:]
        self.assertEqual(max((abs(s) for s in before), default=0.0), 0.0)
        self.assertGreater(max(abs(s) for s in after), 0.1)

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
        os.kill(server.server_pid, signal.SIGKILL)
        play_on_after_a_stream_error(self, program)
        self.quit(program)
        lines = bytes(program.stderr).splitlines(keepends=True)
        self.assertEqual(len(lines), 2, program.stderr)
        self.assertTrue(lines[0].startswith(STREAM_ERROR), program.stderr)
        self.assertEqual(lines[1], NOTICE)


if __name__ == "__main__":
    unittest.main()
