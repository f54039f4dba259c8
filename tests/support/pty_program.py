"""The program under test in a real pseudo-terminal of its own, as its controlling
terminal, with standard error on a separate pipe."""

import errno
import fcntl
import os
import select
import signal
import struct
import subprocess
import termios
import threading
import time

import overrun


def set_window_size(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class PtyProgram:
    """Starts `argv` in a new session whose controlling terminal is a new pty.

    Everything the program writes to the terminal is kept in `output`; `read_until`
    waits for more of it. Standard error is collected by a thread into `stderr`, unless
    `stderr_fd` hands in a descriptor of the caller's, or `stderr_on_terminal` puts it on the
    terminal as a shell would; `stdout_fd` likewise puts standard output elsewhere than the
    terminal."""

    def __init__(self, argv, env, columns=80, rows=24, ignore_sighup=False, stderr_fd=None,
                 stdout_fd=None, stderr_on_terminal=False):
        self.master, slave = os.openpty()
        set_window_size(self.master, columns, rows)
        self.output = bytearray()
        self.seen = 0  # how much of `output` read_until has handed out
        self.stderr = bytearray()
        self._stderr_thread = None
        if stderr_on_terminal:
            stderr_fd = slave

        def become_terminal_owner():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if ignore_sighup:
                signal.signal(signal.SIGHUP, signal.SIG_IGN)

        self.proc = subprocess.Popen(
            argv,
            stdin=slave,
            stdout=stdout_fd if stdout_fd is not None else slave,
            stderr=stderr_fd if stderr_fd is not None else subprocess.PIPE,
            env=env,
            preexec_fn=become_terminal_owner,
            close_fds=True,
        )
        os.close(slave)
        if stderr_fd is None:
            self._stderr_thread = threading.Thread(target=self._collect_stderr, daemon=True)
            self._stderr_thread.start()

    @property
    def pid(self):
        return self.proc.pid

    def _collect_stderr(self):
        while True:
            chunk = self.proc.stderr.read1(65536)
            if not chunk:
                return
            self.stderr += chunk

    def _read_some(self, deadline):
        """Reads what the terminal has, waiting until `deadline`; False at the end."""
        if self.master is None:
            return False
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return True
        ready, _, _ = select.select([self.master], [], [], remaining)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 65536)
        except OSError as error:
            if error.errno == errno.EIO:  # every slave descriptor is closed
                return False
            raise
        if not chunk:
            return False
        self.output += chunk
        return True

    def read_until(self, expected, timeout=5.0):
        """The terminal's bytes after the last call, up to and including `expected`."""
        deadline = time.monotonic() + timeout
        while True:
            at = self.output.find(expected, self.seen)
            if at >= 0:
                end = at + len(expected)
                got = bytes(self.output[self.seen:end])
                self.seen = end
                return got
            if not self._read_some(deadline) or time.monotonic() >= deadline:
                self.report_if_running("the program, waiting for %r on its terminal" % expected)
                raise AssertionError(
                    "terminal never showed %r; after the last frame it got %r"
                    % (expected, bytes(self.output[self.seen:]))
                )

    def read_for(self, seconds):
        """Everything new the terminal gets within `seconds`; with none, what it holds now."""
        if seconds <= 0 and self.master is not None:
            return self._drain_now()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self._read_some(deadline):
            pass
        got = bytes(self.output[self.seen:])
        self.seen = len(self.output)
        return got

    def drain(self):
        """What the terminal holds right now, without waiting."""
        return self.read_for(0)

    def _drain_now(self):
        while select.select([self.master], [], [], 0)[0]:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                break
            if not chunk:
                break
            self.output += chunk
        got = bytes(self.output[self.seen:])
        self.seen = len(self.output)
        return got

    def write(self, data):
        os.write(self.master, data)

    def resize(self, columns, rows):
        # The kernel signals the new size to the terminal's foreground process group.
        set_window_size(self.master, columns, rows)

    def local_modes(self):
        return termios.tcgetattr(self.master)[3]

    def close_terminal(self):
        os.close(self.master)
        self.master = None

    def report_if_running(self, what):
        """The stacks of the program (overrun.py), if it still runs: the test gives up on it."""
        if self.proc.poll() is None:
            overrun.report_overrun(self.pid, what)

    def wait(self, timeout=10.0):
        status = overrun.wait(self.proc, timeout)
        if self._stderr_thread is not None:
            self._stderr_thread.join(timeout=5)
        return status

    def stop(self):
        """Never leaves the program behind, whatever state a test ended in."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        if self._stderr_thread is not None:
            self._stderr_thread.join(timeout=5)
        if self.proc.stderr is not None:
            self.proc.stderr.close()
        if self.master is not None:
            os.close(self.master)
            self.master = None
