"""The whole program as a person meets it: the real binary in a real pseudo-terminal,
playing into a real PulseAudio null sink started for these tests."""

import fcntl
import os
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

import frames
import overrun
from emulation import EMULATOR, command
from frames import ENTER, FRAME_END, RESTORE, frame
from pad_program import (
    BACKSPACE, BIN, CTRL_C, ESC, NOTICE, WithSoundServer, full_pipe, is_cooked, read_to_the_end,
    terminal_env, wait_until_writing_standard_error)
from pty_program import PtyProgram
from sound_server import Recorder, without_sound_servers

TERMINAL_OPEN_LIMIT_SHIM = os.environ.get("TERMINAL_OPEN_LIMIT_SHIM")


class Playing(WithSoundServer):
    def test_enter_idle_then_hits_misses_and_combos_frame_by_frame(self):
        program = self.start_idle()
        self.assertTrue(not is_cooked(program.local_modes()))
        self.assertEqual(self.strike(program, b"5"), frame("hit", pad=4, combo=1))
        self.assertEqual(self.strike(program, b"5"), frame("hit", pad=4, combo=2))
        self.assertEqual(self.strike(program, b"3"), frame("hit", pad=2, combo=3))
        self.assertEqual(self.strike(program, BACKSPACE), frame("miss"))
        # A miss ends the chain.
        self.assertEqual(self.strike(program, b"8"), frame("hit", pad=7, combo=1))
        self.quit_with(program, b"q")

    def test_the_combo_color_climbs_to_pink_and_stays(self):
        program = self.start_idle()
        for combo in range(1, 11):
            pad = (combo - 1) % 8
            self.assertEqual(
                self.strike(program, str(pad + 1).encode()), frame("hit", pad=pad, combo=combo)
            )
        self.quit_with(program, b"q")

    def test_ignored_keys_draw_nothing(self):
        program = self.start_idle()
        self.strike(program, b"1")
        # "9", "0", "Q", a letter, Enter, an arrow key, Ctrl+D.
        program.write(b"90Qx\r\x1b[A\x04")
        self.assertEqual(program.read_for(0.3), b"")
        self.assertEqual(self.strike(program, b"2"), frame("hit", pad=1, combo=2))
        self.quit_with(program, b"q")

    def test_a_flash_falls_back_to_idle_after_one_and_a_half_seconds(self):
        program = self.start_idle()
        # Taken before the key is written, so never later than the program's own stamp.
        struck = time.monotonic()
        self.strike(program, b"7")
        self.assertEqual(program.read_until(FRAME_END, timeout=4), frame("idle"))
        self.assertGreaterEqual(time.monotonic() - struck, 1.5)
        # Idle stays idle without redrawing.
        self.assertEqual(program.read_for(0.5), b"")
        self.strike(program, BACKSPACE)
        self.assertEqual(program.read_until(FRAME_END, timeout=4), frame("idle"))
        self.quit_with(program, b"q")

    def test_a_resize_redraws_the_current_state_at_the_new_size(self):
        program = self.start_idle()
        program.resize(100, 30)
        self.assertEqual(program.read_until(FRAME_END), frame("idle", 100, 30))
        self.assertEqual(self.strike(program, b"2"), frame("hit", 100, 30, pad=1, combo=1))
        self.assertEqual(self.strike(program, b"2"), frame("hit", 100, 30, pad=1, combo=2))
        program.resize(41, 9)
        self.assertEqual(program.read_until(FRAME_END), frame("hit", 41, 9, pad=1, combo=2))
        self.quit_with(program, b"q")

    def test_q_esc_and_ctrl_c_give_the_terminal_back_and_end_with_status_0(self):
        # The last is "q" with Alt held.
        for key in (b"q", ESC, CTRL_C, b"\x1bq"):
            with self.subTest(key=key):
                program = self.start_idle()
                self.strike(program, b"4")
                self.quit_with(program, key)

    def test_the_closing_notice_is_written_only_after_the_terminal_is_given_back(self):
        # Standard error is a pipe that is already full, so the notice's write blocks the
        # program: everything it did before that write is then there to be seen.
        read_end, write_end, filler = full_pipe()
        self.addCleanup(os.close, read_end)
        program = self.start_idle(stderr_fd=write_end)
        os.close(write_end)
        program.write(b"q")
        wait_until_writing_standard_error(self, program.pid)
        self.assertEqual(program.drain(), RESTORE)
        self.assertTrue(is_cooked(program.local_modes()))
        stderr = read_to_the_end(read_end)
        self.assertEqual(program.wait(), 0)
        self.assertEqual(bytes(stderr[filler:]), NOTICE)

    def test_struck_pads_are_heard_at_the_sink(self):
        program = self.start_idle()
        recorder = Recorder(self.server)
        self.addCleanup(recorder.stop)
        time.sleep(0.5)
        listening = time.monotonic()
        time.sleep(0.5)
        quiet = recorder.samples_since(listening)
        self.assertGreater(len(quiet), 0, "nothing recorded from the sink")
        self.assertEqual(max(abs(s) for s in quiet), 0.0, "sound before any key")
        for key in (b"1", b"6", b"8", BACKSPACE):
            with self.subTest(key=key):
                time.sleep(0.6)  # let the previous clip die away
                struck = time.monotonic()
                self.strike(program, key)
                heard = recorder.first_sound_after(struck, threshold=0.01)
                self.assertIsNotNone(heard, "no sound after %r" % key)
        program.drain()
        self.quit_with(program, b"q")

    @unittest.skipIf(EMULATOR, "a preloaded library would be the emulator's")
    def test_a_run_opens_its_terminal_twice_however_many_frames_it_draws(self):
        # Once for raw input, which the frames ask their size of, and once for the keys: a
        # third open of "/dev/tty" fails.
        env = terminal_env(self.server.env())
        env.update(LD_PRELOAD=TERMINAL_OPEN_LIMIT_SHIM or "", THWACK_TERMINAL_OPENS="2")
        program = PtyProgram(command(BIN), env)
        self.addCleanup(program.stop)
        self.assertEqual(program.read_until(FRAME_END), ENTER + frame("idle"))
        for combo, key in enumerate(b"12345678", start=1):
            self.assertEqual(self.strike(program, bytes([key])),
                             frame("hit", pad=key - ord("1"), combo=combo))
        program.resize(100, 30)
        # The flash may have fallen back to idle by now; either way at the new size.
        self.assertIn(program.read_until(FRAME_END),
                      (frame("hit", 100, 30, pad=7, combo=8), frame("idle", 100, 30)))
        self.quit_with(program, b"q")


class Failures(WithSoundServer):
    def test_without_a_controlling_terminal_the_notice_then_one_error_line(self):
        proc = overrun.run(
            command(BIN),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            env=terminal_env(self.server.env()),
            start_new_session=True,
            timeout=20,
        )
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout, b"")
        self.assertTrue(proc.stderr.startswith(NOTICE), proc.stderr)
        rest = proc.stderr[len(NOTICE):]
        self.assertRegex(rest, rb"\AError: [^\n]+\n\Z")

    def test_a_failed_draw_is_reported_once_the_terminal_is_given_back(self):
        # Standard output is a pipe whose reader goes away: the next frame cannot be written.
        read_end, write_end = os.pipe()
        program = self.start(stdout_fd=write_end)
        os.close(write_end)
        shown = b""
        deadline = time.monotonic() + 5
        while not shown.endswith(FRAME_END):
            if time.monotonic() >= deadline:
                program.report_if_running("the program, before its first frame")
                self.fail("no idle frame: %r" % shown)
            shown += os.read(read_end, 65536)
        self.assertEqual(shown, ENTER + frame("idle"))
        os.close(read_end)
        program.write(b"1")
        try:
            status = program.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.fail("still running after its frame could not be written")
        self.assertEqual(status, 1)
        stderr = bytes(program.stderr)
        self.assertTrue(stderr.startswith(NOTICE), stderr)
        self.assertRegex(stderr[len(NOTICE):], rb"\AError: [^\n]+\n\Z")
        # Raw input is off again; the screen's bytes went the frame's way, into the pipe.
        self.assertTrue(is_cooked(program.local_modes()))
        self.assertEqual(program.read_for(0.1), b"")

    def test_a_terminal_that_goes_away_ends_the_program(self):
        program = self.start_idle()
        self.strike(program, b"1")
        program.close_terminal()
        try:
            program.wait(timeout=1.0)
        except subprocess.TimeoutExpired:
            self.fail("still running a second after its terminal went away")
        self.assertNotEqual(program.proc.returncode, 0)

    def test_with_hangups_ignored_a_lost_terminal_is_a_reported_failure(self):
        program = self.start_idle(ignore_sighup=True)
        self.strike(program, b"1")
        program.close_terminal()
        try:
            status = program.wait(timeout=1.0)
        except subprocess.TimeoutExpired:
            self.fail("still running a second after its terminal went away")
        self.assertEqual(status, 1)
        stderr = bytes(program.stderr)
        self.assertTrue(stderr.startswith(NOTICE), stderr)
        self.assertRegex(stderr[len(NOTICE):], rb"\AError: [^\n]+\n\Z")


class WithoutSoundServer(unittest.TestCase):
    def test_no_sound_server_gives_only_error_no_device(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        config = os.path.join(scratch, "client.conf")
        with open(config, "w") as f:
            f.write("autospawn = no\n")
        env = terminal_env(without_sound_servers(os.environ, scratch))
        env["PULSE_CLIENTCONFIG"] = config
        env["HOME"] = scratch
        env["XDG_RUNTIME_DIR"] = scratch
        program = PtyProgram(command(BIN), env)
        self.addCleanup(program.stop)
        before = program.local_modes()
        self.assertEqual(program.wait(timeout=20), 1)
        self.assertEqual(bytes(program.stderr), b"Error: NoDevice\n")
        self.assertEqual(program.read_for(0.2), b"")
        self.assertEqual(program.local_modes(), before)


class SeenInTmux(WithSoundServer):
    """What a person sees: the screen as a real terminal emulator shows it."""

    def test_three_fives_show_a_big_five_with_x3_and_the_help_line(self):
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        socket = os.path.join(scratch, "tmux.sock")
        env = terminal_env(self.server.env())
        env.pop("TMUX", None)

        def tmux(*args):
            return subprocess.run(
                ["tmux", "-S", socket, "-f", "/dev/null"] + list(args),
                env=env,
                capture_output=True,
                text=True,
                timeout=10,
            )

        shell_command = "env PULSE_SERVER=%s PULSE_CLIENTCONFIG=%s PIPEWIRE_REMOTE=%s %s" % (
            env["PULSE_SERVER"],
            env["PULSE_CLIENTCONFIG"],
            env["PIPEWIRE_REMOTE"],
            shlex.join(command(BIN)),
        )
        started = tmux("new-session", "-d", "-x", "80", "-y", "24", shell_command)
        self.assertEqual(started.returncode, 0, started.stderr)
        self.addCleanup(tmux, "kill-server")

        def screen():
            return tmux("capture-pane", "-p").stdout.split("\n")

        def wait_for(predicate):
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                lines = screen()
                if predicate(lines):
                    return lines
                time.sleep(0.05)
            self.fail("never saw it; the screen was:\n" + "\n".join(screen()))

        wait_for(lambda lines: len(lines) > 22 and frames.HELP_TEXT in lines[22])
        tmux("send-keys", "5", "5", "5")
        lines = wait_for(lambda lines: len(lines) > 15 and "x3" in lines[15])
        five = [frames.expand(row).rstrip() for row in frames.DIGITS[4]]
        for k in range(5):
            self.assertEqual(lines[9 + k].rstrip(), " " * 35 + five[k], "row %d" % (9 + k))
        self.assertEqual(lines[15].rstrip(), " " * 39 + "x3")
        self.assertEqual(lines[22].rstrip(), " " * 18 + frames.HELP_TEXT)
        self.assertEqual(lines[23].strip(), "")
        for row in list(range(0, 9)) + [14] + list(range(16, 22)):
            self.assertEqual(lines[row].strip(), "", "row %d" % row)
        tmux("send-keys", "q")
        deadline = time.monotonic() + 5
        while tmux("has-session").returncode == 0:
            self.assertLess(time.monotonic(), deadline, "still running after q")
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
