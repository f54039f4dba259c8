"""Every way the real program can end while it has the terminal, in a real pseudo-terminal with
a private sound server: the terminal is given back on each. What the terminal reads back after
the program has ended: its modes (tcgetattr), and from the bytes it got, whether the alternate
screen was left and the cursor shown again.

Run as a script (`ways_out_test.py --report`), it prints that reading for each way out of the
program in THWACK_BIN (and FATAL_SOUND_DRIVER, FAILING_WRITE_SHIM) instead of testing it."""

import collections
import os
import resource
import signal
import sys
import termios
import time
import unittest

from emulation import EMULATOR, command, without_emulator_lines
from frames import FRAME_END, RESTORE, frame
from pad_program import (
    BIN, NOTICE, WithSoundServer, fresh_terminal_attributes, full_pipe, read_to_the_end,
    terminal_env, wait_until_writing_standard_error)
from pty_program import PtyProgram

FATAL_SOUND_DRIVER = os.environ.get("FATAL_SOUND_DRIVER")
FAILING_WRITE_SHIM = os.environ.get("FAILING_WRITE_SHIM")

ALTERNATE_SCREEN, MAIN_SCREEN = b"\x1b[?1049h", b"\x1b[?1049l"
HIDE_CURSOR, SHOW_CURSOR = b"\x1b[?25l", b"\x1b[?25h"
LFLAG = 3

# The program's one line after a failure, for each failure made here.
BROKEN_PIPE = b"Error: cannot write to standard output: Broken pipe (os error 32)\n"
OUTPUT_ERROR = b"Error: cannot write to standard output: Input/output error (os error 5)\n"
FATAL_ON_THE_AUDIO_THREAD = b"thwack: fatal error in the audio output thread at "

# The third write to the terminal, the frame after the idle one, fails. The tests make that
# frame with a resize rather than a key: a clip that starts just before the audio output
# closes is a case of its own.
FAILING_THIRD_WRITE = {"LD_PRELOAD": FAILING_WRITE_SHIM or "", "THWACK_FAILING_WRITE": "3"}

# The output-failing run: the terminal took the idle frame, the next frame failed, and the
# way back sent the restoring bytes.
RESTORE_AFTER_THE_IDLE_FRAME = ALTERNATE_SCREEN + HIDE_CURSOR + frame("idle") + RESTORE

Reading = collections.namedtuple("Reading", "status echo line_input screen_left cursor_shown")


def comes_last(output, later, earlier):
    """Whether `later` stands after the last `earlier` (or neither stands in `output`)."""
    return output.rfind(later) >= output.rfind(earlier)


def read_back(program, status):
    program.read_for(0.2)  # whatever is still on its way
    local = termios.tcgetattr(program.master)[LFLAG]
    output = bytes(program.output)
    return Reading(status, bool(local & termios.ECHO), bool(local & termios.ICANON),
                   comes_last(output, MAIN_SCREEN, ALTERNATE_SCREEN),
                   comes_last(output, SHOW_CURSOR, HIDE_CURSOR))


def wait_for_the_idle_frame(program):
    program.read_until(FRAME_END)


def strike(program, key=b"3"):
    program.write(key)
    program.read_until(FRAME_END)


class WaysOut:
    """The ways out, each started in a pseudo-terminal of its own: each returns the program
    (its terminal still open) and the status it ended with."""

    def __init__(self, env, keep):
        self.env = env
        self.keep = keep  # called with each program, to stop it whatever happens

    def start(self, argv, extra_env=None, **options):
        """`options` as PtyProgram takes them."""
        env = dict(self.env)
        env.update(extra_env or {})
        program = PtyProgram(argv, env, **options)
        self.keep(program)
        return program

    def quit_key(self):
        program = self.start(command(BIN))
        wait_for_the_idle_frame(program)
        strike(program)
        program.write(b"q")
        return program, program.wait()

    def into_head(self):
        # As a person types `thwack | head -c1`: the display goes into the pipe, which breaks
        # once head has its byte; the program's own status is the one asked about. Resizes
        # make it draw until a frame meets the broken pipe.
        script = '"$@" | head -c1; exit "${PIPESTATUS[0]}"'
        program = self.start(["bash", "-c", script, "bash", *command(BIN)])
        deadline = time.monotonic() + 10
        columns = 80
        while program.proc.poll() is None and time.monotonic() < deadline:
            columns = 161 - columns
            program.resize(columns, 24)
            time.sleep(0.2)
        return program, program.wait()

    def output_failing(self):
        program = self.start(command(BIN), FAILING_THIRD_WRITE)
        wait_for_the_idle_frame(program)
        program.resize(100, 30)  # its frame fails
        return program, program.wait()

    def fatal_on_the_audio_thread(self):
        program = self.start(command(FATAL_SOUND_DRIVER))
        wait_for_the_idle_frame(program)
        program.write(b"3")  # its clip is the output's first sound
        return program, program.wait()

    def signal(self, signal_number):
        program = self.start(command(BIN))
        wait_for_the_idle_frame(program)
        strike(program)
        os.kill(program.pid, signal_number)
        return program, program.wait()

    def all(self):
        """(name, way) for each way out."""
        return [
            ("quit key", self.quit_key),
            ("| head -c1", self.into_head),
            ("output failing mid-run", self.output_failing),
            ("fatal on the audio thread", self.fatal_on_the_audio_thread),
        ] + [(s.name, lambda s=s: self.signal(s))
             for s in (signal.SIGSEGV, signal.SIGABRT, signal.SIGTERM, signal.SIGHUP)]


class EveryWayOut(WithSoundServer):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The crashes asked for leave no core file behind.
        _, hard = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (0, hard))

    def setUp(self):
        self.ways = WaysOut(terminal_env(self.server.env()), self.keep)
        self.fresh = fresh_terminal_attributes()

    def keep(self, program):
        self.addCleanup(program.stop)

    def assert_given_back(self, program, status, expected_status):
        self.assertEqual(status, expected_status)
        self.assertEqual(termios.tcgetattr(program.master), self.fresh)
        reading = read_back(program, status)
        self.assertEqual(reading, Reading(expected_status, True, True, True, True))

    def test_a_quit_key_sends_the_same_bytes_as_ever(self):
        program, status = self.ways.quit_key()
        self.assert_given_back(program, status, 0)
        self.assertTrue(bytes(program.output).endswith(frame("hit", pad=2) + RESTORE))
        self.assertEqual(bytes(program.stderr), NOTICE)

    def test_a_pipe_that_breaks_gives_the_terminal_back_then_the_notice_and_the_error(self):
        program, status = self.ways.into_head()
        self.assert_given_back(program, status, 1)
        # head's one byte; the rest went into the pipe.
        self.assertEqual(bytes(program.output), ALTERNATE_SCREEN[:1])
        self.assertEqual(bytes(program.stderr), NOTICE + BROKEN_PIPE)

    @unittest.skipIf(EMULATOR, "a preloaded library would be the emulator's")
    def test_a_terminal_whose_output_fails_mid_run_gets_its_screen_and_modes_back(self):
        program, status = self.ways.output_failing()
        self.assert_given_back(program, status, 1)
        self.assertEqual(bytes(program.output), RESTORE_AFTER_THE_IDLE_FRAME)
        self.assertEqual(bytes(program.stderr), NOTICE + OUTPUT_ERROR)

    @unittest.skipIf(EMULATOR, "a preloaded library would be the emulator's")
    def test_the_notice_and_the_error_line_come_after_the_terminal_is_back(self):
        # Standard error is a full pipe: the program blocks at its first line, the closing
        # notice, and everything it did before then is there to see.
        read_end, write_end, _ = full_pipe()
        self.addCleanup(os.close, read_end)
        program = self.ways.start(command(BIN), FAILING_THIRD_WRITE, stderr_fd=write_end)
        os.close(write_end)
        wait_for_the_idle_frame(program)
        program.resize(100, 30)  # its frame fails
        wait_until_writing_standard_error(self, program.pid)
        self.assertEqual(program.drain(), RESTORE)
        self.assertEqual(termios.tcgetattr(program.master), self.fresh)
        stderr = read_to_the_end(read_end)
        self.assertEqual(program.wait(), 1)
        self.assertTrue(stderr.endswith(NOTICE + OUTPUT_ERROR), stderr[-200:])

    def test_a_fatal_fault_on_the_audio_thread_gives_the_terminal_back_first(self):
        program, status = self.ways.fatal_on_the_audio_thread()
        self.assert_given_back(program, status, 101)
        # After the idle frame, the hit's (unless the fault came first), then the way back;
        # nothing after it.
        output = bytes(program.output)
        self.assertTrue(output.endswith(frame("idle") + RESTORE) or
                        output.endswith(frame("hit", pad=2) + RESTORE), output[-300:])
        # The message only, and no closing notice: nothing else runs on a broken invariant.
        self.assertTrue(bytes(program.stderr).startswith(FATAL_ON_THE_AUDIO_THREAD),
                        bytes(program.stderr))
        self.assertNotIn(NOTICE, bytes(program.stderr))

    def test_a_crash_gives_the_terminal_back_and_ends_by_its_signal(self):
        for signal_number in (signal.SIGSEGV, signal.SIGABRT):
            with self.subTest(signal=signal_number.name):
                program, status = self.ways.signal(signal_number)
                # 139 and 134 in a shell: killed by the signal, as by default.
                self.assert_given_back(program, status, -signal_number)
                self.assertTrue(bytes(program.output).endswith(frame("hit", pad=2) + RESTORE))
                self.assertEqual(without_emulator_lines(bytes(program.stderr)), b"")

    def test_an_ending_signal_gives_the_terminal_back_and_ends_by_it(self):
        for signal_number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signal_number.name):
                program, status = self.ways.signal(signal_number)
                self.assert_given_back(program, status, -signal_number)
                self.assertEqual(bytes(program.stderr), b"")


def report():
    """The reading after each way out, for the program named in the environment."""
    from pad_program import SOURCE_DIR
    from sound_server import SoundServer
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (0, hard))
    server = SoundServer(SOURCE_DIR)
    started = []

    def shown(flag, program, taken):
        if taken not in program.output:
            return "never taken"
        return "yes" if flag else "no"

    try:
        ways = WaysOut(terminal_env(server.env()), started.append)
        row = "%-26s %-16s %-5s %-6s %-22s %s"
        print(row % ("way out", "status", "ECHO", "ICANON", "alternate screen left",
                     "cursor shown"))
        for name, way in ways.all():
            program, status = way()
            reading = read_back(program, status)
            status_text = ("%d (signal %d)" % (128 - status, -status) if status < 0
                           else str(status))
            print(row % (name, status_text, "on" if reading.echo else "off",
                         "on" if reading.line_input else "off",
                         shown(reading.screen_left, program, ALTERNATE_SCREEN),
                         shown(reading.cursor_shown, program, HIDE_CURSOR)))
    finally:
        for program in started:
            program.stop()
        server.stop()


if __name__ == "__main__":
    if sys.argv[1:] == ["--report"]:
        report()
    else:
        unittest.main()
