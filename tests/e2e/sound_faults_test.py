"""The real program when its sound server misbehaves: frozen before start-up, its sink
removed, the server killed, or killed and started again while the pads are being played."""

import os
import signal
import subprocess
import time
import unittest

import pyte

from emulation import command
from frames import ENTER, FRAME_END, RESTORE, frame
from pad_program import (BIN, NOTICE, STREAM_ERROR, is_cooked, play_on_after_a_stream_error,
                         terminal_env)
from pty_program import PtyProgram
from sound_server import SoundServer

SOURCE_DIR = os.environ.get("THWACK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def screen(output, columns=80, rows=24):
    """What an 80 by 24 terminal shows after `output`, row by row."""
    shown = pyte.Screen(columns, rows)
    pyte.ByteStream(shown).feed(bytes(output))
    return shown.display


class SoundServerFaults(unittest.TestCase):
    def start_server(self):
        server = SoundServer(SOURCE_DIR)
        self.addCleanup(server.stop)
        return server

    def start_program(self, server):
        program = PtyProgram(command(BIN), terminal_env(server.env()))
        self.addCleanup(program.stop)
        return program

    def test_a_frozen_server_makes_start_up_give_up_with_an_error(self):
        server = self.start_server()
        os.kill(server.server_pid, signal.SIGSTOP)
        # Let the server run again before it is stopped, whatever happens here.
        self.addCleanup(os.kill, server.server_pid, signal.SIGCONT)
        program = self.start_program(server)
        before = program.local_modes()
        self.assertEqual(program.wait(timeout=15), 1)
        lines = bytes(program.stderr).splitlines(keepends=True)
        self.assertEqual(len(lines), 1, program.stderr)
        self.assertTrue(lines[0].startswith(b"Error: "), program.stderr)
        # The terminal was never taken over.
        self.assertEqual(program.read_for(0.2), b"")
        self.assertEqual(program.local_modes(), before)

    def lose_the_device_while_playing(self, lose, check_while_lost=lambda server: None):
        server = self.start_server()
        program = self.start_program(server)
        self.assertEqual(program.read_until(FRAME_END), ENTER + frame("idle"))
        program.write(b"8")
        self.assertEqual(program.read_until(FRAME_END), frame("hit", pad=7, combo=1))
        lose(server)
        play_on_after_a_stream_error(self, program, frame("hit", pad=7, combo=1))
        check_while_lost(server)
        program.write(b"q")
        self.assertEqual(program.read_until(RESTORE), RESTORE)
        self.assertEqual(program.wait(), 0)
        self.assertTrue(is_cooked(program.local_modes()))
        lines = bytes(program.stderr).splitlines(keepends=True)
        self.assertEqual(len(lines), 2, program.stderr)
        self.assertTrue(lines[0].startswith(STREAM_ERROR), program.stderr)
        self.assertEqual(lines[1], NOTICE)

    def test_a_removed_sink_is_one_error_line_and_the_pads_go_on(self):
        def unload_sink(server):
            subprocess.run(["pactl", "unload-module", "module-null-sink"], env=server.env(),
                           check=True, capture_output=True)

        self.lose_the_device_while_playing(unload_sink)

    def test_a_killed_server_is_one_error_line_and_the_pads_go_on(self):
        self.lose_the_device_while_playing(lambda server: os.kill(server.server_pid, signal.SIGKILL))

    def test_the_error_line_on_the_terminal_is_drawn_over_by_the_whole_frame(self):
        # Standard error is the terminal, as in a shell: the output thread's line lands on the
        # pads' screen, from the last row it scrolls the frame, and the next wake draws it
        # whole again. Idle, so that nothing but the line makes a frame.
        server = self.start_server()
        program = PtyProgram(command(BIN), terminal_env(server.env()), stderr_on_terminal=True)
        self.addCleanup(program.stop)
        idle = frame("idle")
        self.assertEqual(program.read_until(FRAME_END), ENTER + idle)
        program.write(b"8")
        self.assertEqual(program.read_until(FRAME_END), frame("hit", pad=7, combo=1))
        self.assertEqual(program.read_until(FRAME_END), idle)  # the hit's flash has run out
        os.kill(server.server_pid, signal.SIGKILL)
        line = program.read_until(b"\r\n", timeout=10)
        self.assertTrue(line.startswith(STREAM_ERROR), line)
        self.assertNotEqual(screen(program.output), screen(ENTER + idle), "the line is not shown")
        self.assertEqual(program.read_until(FRAME_END), idle)
        self.assertEqual(screen(program.output), screen(ENTER + idle))
        # The line itself is as it was: once, on the terminal, and nothing more is drawn.
        self.assertEqual(program.read_for(0.3), b"")
        program.write(b"q")
        program.read_until(RESTORE)
        self.assertEqual(program.wait(), 0)
        self.assertEqual(program.read_for(0.1), NOTICE.replace(b"\n", b"\r\n"))
        self.assertEqual(bytes(program.output).count(STREAM_ERROR), 1)

    def test_a_restarted_server_is_not_reconnected_and_the_run_stays_silent(self):
        def nothing_plays_on_the_new_server(server):
            listed = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=server.env(),
                                    check=True, capture_output=True)
            self.assertEqual(listed.stdout, b"")

        self.lose_the_device_while_playing(self.restart_server, nothing_plays_on_the_new_server)

    def restart_server(self, server):
        """Kills the server and starts it again as it was, on the same socket; the new one is
        stopped by its PID when the test ends."""
        with open("/proc/%d/cmdline" % server.server_pid, "rb") as f:
            argv = f.read().rstrip(b"\0").split(b"\0")
        with open("/proc/%d/environ" % server.server_pid, "rb") as f:
            env = dict(entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry)
        os.kill(server.server_pid, signal.SIGKILL)
        with open(os.devnull, "wb") as quiet:
            again = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=quiet,
                                     stderr=quiet)
        self.addCleanup(again.wait)
        self.addCleanup(again.kill)
        deadline = time.monotonic() + 10
        while subprocess.run(["pactl", "info"], env=server.env(), capture_output=True).returncode:
            self.assertIsNone(again.poll(), "the server did not start again")
            self.assertLess(time.monotonic(), deadline, "the server did not start again")
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
