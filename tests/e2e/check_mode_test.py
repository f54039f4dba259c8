"""`thwack --check`: the listing of the embedded clips, through the real binary, with
standard output a pipe, a file, a terminal, a pipe nobody reads, and no output at all."""

import os
import subprocess
import tempfile
import termios
import time
import unittest

import overrun
from emulation import command, command_named
from listing import LISTING

BIN = os.environ["THWACK_BIN"]

# No sound server to find, so that a run that is not check mode cannot reach a device.
ENV = dict(os.environ, PULSE_SERVER="unix:/nonexistent/thwack-e2e", PULSE_RUNTIME_PATH="/nonexistent",
           PIPEWIRE_REMOTE="/nonexistent/thwack-e2e/pipewire-0")


def run(args, argv0=BIN, **kwargs):
    """The program without a controlling terminal, standard input empty."""
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    argv, executable = command_named(BIN, argv0, *args)
    return overrun.run(
        argv,
        executable=executable,
        stdin=subprocess.DEVNULL,
        start_new_session=True,
        env=ENV,
        timeout=20,
        check=False,
        **kwargs,
    )


class CheckListing(unittest.TestCase):
    def test_lists_the_nine_clips_wherever_the_option_stands(self):
        for args in (
            ["--check"],
            ["--check", "--check"],
            ["first", "--check"],
            ["--check", "then", "--Check", "--check=1"],
            ["-", "", "--chec", "--check", "x"],
        ):
            with self.subTest(args=args):
                result = run(args)
                self.assertEqual(result.stdout, LISTING)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.returncode, 0)

    def test_the_programs_own_path_counts_as_an_argument(self):
        result = run([], argv0="--check")
        self.assertEqual(result.stdout, LISTING)
        self.assertEqual(result.returncode, 0)

    def test_near_misses_start_the_interactive_mode_without_complaint(self):
        for args in (["--Check"], ["--check=1"], ["--chec"], ["check"], ["--check "], []):
            with self.subTest(args=args):
                result = run(args)
                # Interactive mode here has no terminal and no sound device: it fails with
                # its one "Error: " line, and it never prints the listing.
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.returncode, 1)
                last_line = result.stderr.decode("utf-8", "replace").splitlines()[-1]
                self.assertTrue(last_line.startswith("Error: "), result.stderr)
                self.assertNotIn(b"check", result.stderr.lower())

    def test_a_file_gets_the_same_bytes(self):
        with tempfile.TemporaryFile() as output:
            result = run(["--check"], stdout=output)
            output.seek(0)
            self.assertEqual(output.read(), LISTING)
        self.assertEqual(result.returncode, 0)

    def test_a_terminal_gets_the_lines_and_keeps_its_settings(self):
        controller, terminal = os.openpty()
        try:
            before = termios.tcgetattr(terminal)
            result = run(["--check"], stdout=terminal)
            after = termios.tcgetattr(terminal)
            os.close(terminal)
            terminal = -1
            shown = b""
            while True:
                try:
                    chunk = os.read(controller, 4096)
                except OSError:  # EIO once the terminal side is closed and drained
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            os.close(controller)
            if terminal >= 0:
                os.close(terminal)
        self.assertEqual(result.returncode, 0)
        # The terminal's own output processing turns each line feed into CR LF; the
        # program writes no control sequence of its own.
        self.assertEqual(shown, LISTING.replace(b"\n", b"\r\n"))
        self.assertEqual(before, after)


class CheckListingFailures(unittest.TestCase):
    def test_a_pipe_without_a_reader_is_a_fatal_error(self):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            result = run(["--check"], stdout=writer)
        finally:
            os.close(writer)
        self.assertEqual(result.returncode, 101)
        self.assertIn(b"failed printing to stdout: Broken pipe\n", result.stderr)

    def test_a_reader_that_leaves_while_the_listing_waits_is_a_fatal_error(self):
        reader, writer = os.pipe()
        # A full pipe: the program's first write waits until the reader goes away.
        os.set_blocking(writer, False)
        try:
            while True:
                os.write(writer, b"\0" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(writer, True)
        program = subprocess.Popen(
            command(BIN, "--check"),
            stdin=subprocess.DEVNULL,
            stdout=writer,
            stderr=subprocess.PIPE,
            start_new_session=True,
            env=ENV,
        )
        os.close(writer)
        try:
            time.sleep(0.2)
            os.close(reader)
            _, stderr = overrun.communicate(program, 20)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
        self.assertEqual(program.returncode, 101)
        self.assertIn(b"failed printing to stdout: Broken pipe\n", stderr)

    def test_no_standard_output_loses_the_lines_silently(self):
        result = overrun.run(
            ["sh", "-c", 'exec "$@" --check >&-', "sh", *command(BIN)],
            stdin=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            start_new_session=True,
            env=ENV,
            timeout=20,
            check=False,
        )
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)


if __name__ == "__main__":
    unittest.main()
