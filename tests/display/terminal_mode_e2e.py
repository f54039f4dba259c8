"""The terminal taken over and given back, in a pseudo-terminal of the test's own."""

import fcntl
import os
import resource
import select
import signal
import struct
import subprocess
import termios
import time
import unittest

import overrun
from emulation import command

PROBE = os.environ["TERMINAL_MODE_PROBE"]
ENTER_BYTES = b"\x1b[?1049h\x1b[?25l"
RESTORE_BYTES = b"\x1b[?25h\x1b[?1049l"
LFLAG = 3
OFLAG = 1


def set_size(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class PseudoTerminalRun:
    """The probe on a new pseudo-terminal that is its controlling terminal."""

    def __init__(self, mode):
        self.master, self.slave = os.openpty()
        set_size(self.slave, 80, 24)
        self.attributes_before = termios.tcgetattr(self.slave)
        slave = self.slave

        def take_terminal():
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            # The crashes asked for leave no core file behind.
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        self.process = subprocess.Popen(
            command(PROBE, mode),
            stdin=slave,
            stdout=slave,
            stderr=slave,
            start_new_session=True,
            preexec_fn=take_terminal,
        )
        self.output = b""

    def read_until(self, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while text not in self.output:
            left = deadline - time.monotonic()
            if left <= 0:
                if self.process.poll() is None:
                    overrun.report_overrun(self.process.pid, f"the probe, waiting for {text!r}")
                raise AssertionError(f"{text!r} not seen; output so far: {self.output!r}")
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError(f"terminal closed before {text!r}: {self.output!r}")
                self.output += chunk

    def type(self, data):
        os.write(self.master, data)

    def wait(self):
        status = overrun.wait(self.process, 10)
        # Whatever is still on its way.
        while select.select([self.master], [], [], 0.05)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.output += chunk
        return status

    def attributes(self):
        return termios.tcgetattr(self.slave)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)


class TerminalModeInAPseudoTerminal(unittest.TestCase):
    def run_probe(self, mode):
        run = PseudoTerminalRun(mode)
        self.addCleanup(run.close)
        run.read_until(b"probe ready")
        return run

    def assert_taken_over(self, run):
        taken = run.attributes()
        for flag in (termios.ICANON, termios.ECHO, termios.ISIG):
            self.assertEqual(taken[LFLAG] & flag, 0)
        self.assertNotEqual(taken[OFLAG] & termios.OPOST, 0)
        self.assertIn(ENTER_BYTES, run.output)

    def test_keys_arrive_raw_and_quitting_gives_the_terminal_back(self):
        run = self.run_probe("keys")
        self.assert_taken_over(run)
        # Ctrl+C is a key, not a signal, and nothing is echoed.
        run.type(b"\x03")
        run.read_until(b"key char 99 ctrl")
        run.type(b"3\x7f")
        run.read_until(b"key backspace")
        self.assertIn(b"key char 51\r\n", run.output)
        run.type(b"\x1b")
        run.read_until(b"key escape")
        run.type(b"\x1b[A")
        run.read_until(b"key other")
        set_size(run.master, 100, 30)
        run.read_until(b"resize 100x30")
        run.type(b"q")
        self.assertEqual(run.wait(), 0)
        self.assertIn(b"probe done", run.output)
        self.assertIn(RESTORE_BYTES, run.output)
        self.assertLess(run.output.index(ENTER_BYTES), run.output.index(RESTORE_BYTES))
        self.assertEqual(run.attributes(), run.attributes_before)

    def test_a_signal_gives_the_terminal_back_and_kills_the_program(self):
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signal_number.name):
                run = self.run_probe("hold")
                self.assert_taken_over(run)
                ready_at = run.output.index(b"probe ready")
                run.process.send_signal(signal_number)
                self.assertEqual(run.wait(), -signal_number)
                self.assertIn(RESTORE_BYTES, run.output[ready_at:])
                self.assertEqual(run.attributes(), run.attributes_before)

    def test_a_crash_or_a_fatal_fault_gives_the_terminal_back_and_ends_as_it_would(self):
        # A fault of its own, a stack overflow, an abort, fatal() on another thread.
        for mode, status in (("segv", -signal.SIGSEGV), ("overflow", -signal.SIGSEGV),
                             ("abort", -signal.SIGABRT), ("fatal", 101)):
            with self.subTest(mode=mode):
                run = self.run_probe(mode)
                self.assertEqual(run.wait(), status)
                after_ready = run.output[run.output.index(b"probe ready"):]
                self.assertTrue(after_ready.startswith(b"probe ready\r\n" + RESTORE_BYTES),
                                after_ready)
                self.assertEqual(run.attributes(), run.attributes_before)
                if mode == "fatal":
                    # Its message comes after the terminal is back, on the main screen.
                    self.assertIn(RESTORE_BYTES + b"thwack: fatal error in the audio output thread",
                                  run.output)

    def test_raw_input_off_with_nothing_saved_switches_line_input_echo_and_signals_on(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        before = termios.tcgetattr(slave)
        before[LFLAG] &= ~(termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN)
        termios.tcsetattr(slave, termios.TCSANOW, before)
        process = overrun.run(
            command(PROBE, "off"),
            stdin=slave,
            stdout=slave,
            stderr=slave,
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(slave, termios.TIOCSCTTY, 0),
            timeout=10,
        )
        self.assertEqual(process.returncode, 0)
        after = termios.tcgetattr(slave)
        expected = list(before)
        expected[LFLAG] |= termios.ICANON | termios.ECHO | termios.ISIG
        self.assertEqual(after, expected)

    def test_without_a_terminal_the_run_fails_cleanly(self):
        result = overrun.run(
            command(PROBE, "keys"),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            start_new_session=True,
            timeout=10,
        )
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"probe error: cannot open the terminal /dev/tty", result.stderr)


if __name__ == "__main__":
    unittest.main()
