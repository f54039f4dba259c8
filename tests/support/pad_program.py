"""The real program in a pseudo-terminal, as the end-to-end tests drive it: where the binary
is, the closing notice it writes, and a test case with a private sound server that starts it."""

import fcntl
import os
import termios
import time
import unittest

from emulation import command
from frames import ENTER, FRAME_END, RESTORE, frame
from pty_program import PtyProgram
from sound_server import SoundServer

SOURCE_DIR = os.environ.get(
    "THWACK_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BIN = os.environ.get("THWACK_BIN", os.path.join(SOURCE_DIR, "build", "thwack"))

BACKSPACE = b"\x7f"
ESC = b"\x1b"
CTRL_C = b"\x03"


# The audio output's closing notice, one line, written when the program closes it.
NOTICE = b"dropping sound output; sound still playing stops (redirect stderr to hide this)\n"


def terminal_env(base):
    env = dict(base)
    env["TERM"] = "xterm-256color"
    env.pop("NO_COLOR", None)
    return env


def memory_kb(pid, field):
    """A memory figure of /proc/<pid>/status in kB: "VmRSS" resident now, "VmHWM" at the peak."""
    with open("/proc/%d/status" % pid, encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name: state first, as proc(5) counts."""
    with open("/proc/%d/stat" % pid, encoding="ascii") as stat:
        return stat.read().rpartition(")")[2].split()


def is_cooked(local_modes):
    return all(local_modes & flag for flag in (termios.ICANON, termios.ECHO, termios.ISIG))


def fresh_terminal_attributes():
    """What a new pseudo-terminal starts with: what the program found and must leave."""
    master, slave = os.openpty()
    try:
        return termios.tcgetattr(slave)
    finally:
        os.close(master)
        os.close(slave)


def full_pipe():
    """A pipe whose buffer is full already: its read end, its write end and how many bytes
    fill it. The first write to it blocks until someone reads."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    filler = 0
    try:
        while True:
            filler += os.write(write_end, b"." * 4096)
    except BlockingIOError:
        pass
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags)
    return read_end, write_end, filler


def read_to_the_end(fd):
    """Everything `fd` gives until its writers are gone."""
    got = bytearray()
    while True:
        chunk = os.read(fd, 65536)
        if not chunk:
            return bytes(got)
        got += chunk


def blocked_writing_standard_error(pid):
    """Whether the program's main thread sleeps in a write to standard error."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            call = f.read().split()
        # x86-64: write is system call 1, its first argument the descriptor.
        if len(call) > 1 and call[0] == "1" and int(call[1], 16) == 2:
            return True
        with open("/proc/%d/wchan" % pid) as f:
            return "pipe" in f.read()
    except (OSError, ValueError):
        return False


def wait_until_writing_standard_error(test, pid):
    deadline = time.monotonic() + 5
    while not blocked_writing_standard_error(pid):
        test.assertLess(time.monotonic(), deadline, "the program never wrote to standard error")
        time.sleep(0.01)


class WithSoundServer(unittest.TestCase):
    server_options = {}  # how a test case wants its server, in SoundServer's keywords

    @classmethod
    def setUpClass(cls):
        cls.server = SoundServer(SOURCE_DIR, **cls.server_options)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def start(self, **options):
        program = PtyProgram(command(BIN), terminal_env(self.server.env()), **options)
        self.addCleanup(program.stop)
        return program

    def start_idle(self, **options):
        program = self.start(**options)
        columns = options.get("columns", 80)
        rows = options.get("rows", 24)
        self.assertEqual(program.read_until(FRAME_END), ENTER + frame("idle", columns, rows))
        return program

    def strike(self, program, key):
        program.write(key)
        return program.read_until(FRAME_END)

    def quit_with(self, program, key):
        program.write(key)
        self.assertEqual(program.read_until(RESTORE), RESTORE)
        self.assertEqual(program.wait(), 0)
        self.assertEqual(program.read_for(0.1), b"")
        self.assertTrue(is_cooked(program.local_modes()))
        self.assertEqual(bytes(program.stderr), NOTICE)


STREAM_ERROR = b"audio stream error: "


def play_on_after_a_stream_error(test, program, shown):
    """Waits for the program's stream error line, then for the frame `shown` drawn again over
    it, and checks that the pads go on drawing (without sound) for a miss and a hit."""
    deadline = time.monotonic() + 10
    while STREAM_ERROR not in program.stderr:
        if time.monotonic() >= deadline:
            program.report_if_running("the program, before its stream error")
            test.fail("no stream error was reported")
        time.sleep(0.05)
    test.assertEqual(program.read_until(FRAME_END), shown)
    program.write(b"\x7f")
    test.assertEqual(program.read_until(FRAME_END), frame("miss"))
    program.write(b"2")
    test.assertEqual(program.read_until(FRAME_END), frame("hit", pad=1, combo=1))
