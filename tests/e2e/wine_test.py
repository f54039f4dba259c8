"""The Windows program under Wine: the check listing, a closed pipe, no sound device, an
interactive run in tmux playing into a PulseAudio null sink, and the console's input mode
after a run that fails.

Wine's console keeps escape bytes as text, so the interactive run writes through a pipe
(`| tee`): "CONOUT$" still opens and takes escape-sequence processing, and the bytes reach
both tmux and a file. Keys sent with tmux arrive through "CONIN$"."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import overrun
from frames import ENTER, FRAME_END, RESTORE, frame
from listing import LISTING
from pad_program import NOTICE
from sound_server import Recorder, SoundServer
from wine_program import BIN, NO_SOUND, SOURCE_DIR, WINE_COLUMNS, WINE_ROWS, wine_env, without_wine_lines

PROBES = os.path.join(SOURCE_DIR, "build-windows", "tests", "e2e")
CONSOLE_MODE_PROBE = os.environ.get("CONSOLE_MODE_PROBE",
                                    os.path.join(PROBES, "console_mode_probe.exe"))
CONSOLE_TAKEOVER_PROBE = os.environ.get("CONSOLE_TAKEOVER_PROBE",
                                        os.path.join(PROBES, "console_takeover_probe.exe"))


def run_wine(args, extra_env=None, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    return overrun.run(
        ["wine", BIN, *args],
        stdin=subprocess.DEVNULL,
        env=wine_env(extra_env),
        timeout=60,
        check=False,
        **kwargs,
    )


class CheckMode(unittest.TestCase):
    def test_lists_the_nine_clips_with_plain_line_feeds(self):
        result = run_wine(["--check"], NO_SOUND)
        self.assertEqual(result.stdout, LISTING)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def test_a_closed_pipe_is_a_fatal_fault(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = run_wine(["--check"], NO_SOUND, stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(result.returncode, 101)
        self.assertIn(b"failed printing to stdout", result.stderr)


class NoSoundDevice(unittest.TestCase):
    def test_reports_no_device_and_leaves_the_screen_alone(self):
        result = run_wine([], NO_SOUND)
        self.assertEqual(without_wine_lines(result.stderr), b"Error: NoDevice\n")
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.returncode, 1)


def windows_path(path):
    """`path` as a Windows program under Wine names it: on drive Z:, Wine's root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class InTmux(unittest.TestCase):
    """A command in a tmux session of its own, with a private sound server."""

    @classmethod
    def setUpClass(cls):
        cls.server = SoundServer(SOURCE_DIR)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="thwack-wine-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def start_in_tmux(self, command):
        self.socket = os.path.join(self.dir, "tmux")
        env = self.server.env(wine_env())
        env.pop("TMUX", None)
        subprocess.run(
            ["tmux", "-S", self.socket, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24",
             "bash", "-c", command],
            env=env,
            check=True,
        )
        self.addCleanup(self.stop_tmux)

    def stop_tmux(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def report_overrun(self, what):
        """The stacks of what runs in the session (overrun.py): Wine's processes, under the
        shell tmux started."""
        panes = subprocess.run(["tmux", "-S", self.socket, "list-panes", "-F", "#{pane_pid}"],
                               capture_output=True, text=True, check=False)
        for pane in panes.stdout.split():
            overrun.report_overrun(int(pane), what)

    def send(self, *keys):
        subprocess.run(["tmux", "-S", self.socket, "send-keys", *keys], check=True)

    def read_file(self, path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""


class ConsoleGivenBack(InTmux):
    """The console's input mode after runs that end without a quit key, read in the same
    console by the test's probe, which runs the program for it."""

    def run_in_the_probe(self, *probe_args, keys=False):
        """The probe's readings (before, status, after) and the program's standard error;
        `keys` sends keys while it runs, to make frames."""
        out, err = os.path.join(self.dir, "out"), os.path.join(self.dir, "err")
        self.start_in_tmux('wine "%s" %s >"%s" 2>"%s"; sleep 60' % (
            CONSOLE_MODE_PROBE, " ".join('"%s"' % arg for arg in probe_args), out, err))
        deadline = time.monotonic() + 60
        # The program's display goes to the same output, ahead of the status line.
        reading = re.compile(rb"(before|status|after) (0x[0-9a-f]+|[0-9]+)\r?$", re.M)
        while b"after" not in dict(reading.findall(self.read_file(out))):
            if time.monotonic() >= deadline:
                self.report_overrun("the probe's run")
                self.fail("the run never ended")
            if keys:
                self.send("1")
            time.sleep(0.5)
        readings = dict(reading.findall(self.read_file(out)))
        self.assertRegex(readings[b"before"], rb"^0x[0-9a-f]{4}$")
        return readings, without_wine_lines(self.read_file(err))

    def test_a_run_that_fails_gives_the_console_its_input_mode_back(self):
        # As `thwack | head -c1`: the display goes into a pipe that the probe closes after
        # one byte, and the next frame fails (a key makes one, if none has yet).
        readings, stderr = self.run_in_the_probe("head", windows_path(BIN), keys=True)
        self.assertEqual(readings[b"status"], b"1")
        self.assertEqual(readings[b"after"], readings[b"before"])
        self.assertTrue(stderr.endswith(
            b"Error: cannot write to standard output: Broken pipe (os error 32)\n"), stderr)

    # A probe of the test's own takes the console over as the program does, then ends.
    def ended_without_giving_it_back(self, how):
        readings, _ = self.run_in_the_probe("run", windows_path(CONSOLE_TAKEOVER_PROBE), how)
        self.assertEqual(readings[b"after"], readings[b"before"])
        return readings[b"status"]

    def test_a_fatal_fault_gives_it_back_too(self):
        self.assertEqual(self.ended_without_giving_it_back("fatal"), b"101")

    def test_an_exception_that_nothing_handles_gives_it_back_too(self):
        # The status of an access violation, 0xC0000005.
        self.assertEqual(self.ended_without_giving_it_back("fault"), b"3221225477")


class InteractiveInTmux(InTmux):
    def setUp(self):
        super().setUp()
        self.out = os.path.join(self.dir, "out")
        self.err = os.path.join(self.dir, "err")
        self.status = os.path.join(self.dir, "status")
        command = 'wine "%s" 2>"%s" | tee "%s"; echo "${PIPESTATUS[0]}" >"%s"; sleep 60' % (
            BIN,
            self.err,
            self.out,
            self.status,
        )
        self.start_in_tmux(command)
        self.seen = 0

    def next_output(self, until, timeout=30):
        """The program's output from where the last call stopped up to and including `until`."""
        deadline = time.monotonic() + timeout
        while True:
            data = self.read_file(self.out)
            end = data.find(until, self.seen)
            if end >= 0:
                chunk = data[self.seen : end + len(until)]
                self.seen = end + len(until)
                return chunk
            if time.monotonic() > deadline:
                self.report_overrun("the program, waiting for %r" % until)
                self.fail("waited in vain for %r; output so far %r" % (until, data[self.seen :]))
            time.sleep(0.05)

    def exit_status(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self.read_file(self.status).strip()
            if text:
                return int(text)
            time.sleep(0.05)
        self.report_overrun("the program, after its quit key")
        self.fail("the program did not end")

    def test_idle_a_hit_a_miss_and_quitting_frame_by_frame(self):
        idle = frame("idle", WINE_COLUMNS, WINE_ROWS)
        self.assertEqual(self.next_output(FRAME_END, timeout=60), ENTER + idle)
        self.send("5")
        self.assertEqual(self.next_output(FRAME_END), frame("hit", WINE_COLUMNS, WINE_ROWS, pad=4, combo=1))
        self.send("5")
        self.assertEqual(self.next_output(FRAME_END), frame("hit", WINE_COLUMNS, WINE_ROWS, pad=4, combo=2))
        self.send("BSpace")
        self.assertEqual(self.next_output(FRAME_END), frame("miss", WINE_COLUMNS, WINE_ROWS))
        self.send("q")
        self.assertEqual(self.next_output(RESTORE), RESTORE)
        self.assertEqual(self.exit_status(), 0)
        self.assertEqual(self.read_file(self.out)[self.seen :], b"")
        self.assertEqual(without_wine_lines(self.read_file(self.err)), NOTICE)

    def test_struck_pads_are_heard_at_the_sink(self):
        self.next_output(FRAME_END, timeout=60)
        recorder = Recorder(self.server)
        self.addCleanup(recorder.stop)
        time.sleep(0.5)
        listening = time.monotonic()
        time.sleep(0.5)
        quiet = recorder.samples_since(listening)
        self.assertGreater(len(quiet), 0, "nothing recorded from the sink")
        self.assertEqual(max(abs(s) for s in quiet), 0.0, "sound before any key")
        for key in ("1", "8", "BSpace"):
            with self.subTest(key=key):
                time.sleep(0.6)  # let the previous clip die away
                struck = time.monotonic()
                self.send(key)
                self.next_output(FRAME_END)
                self.assertIsNotNone(recorder.first_sound_after(struck, threshold=0.01),
                                     "no sound after %r" % key)
        self.send("q")
        self.assertEqual(self.exit_status(), 0)
        self.assertEqual(without_wine_lines(self.read_file(self.err)), NOTICE)

    def test_the_stream_rests_after_the_pause_and_the_next_key_is_heard(self):
        # The program's own pause, ten seconds of silence: the engine stops its stream,
        # which Wine's driver corks; a key starts it again.
        self.next_output(FRAME_END, timeout=60)
        self.assertFalse(self.server.stream_rests(), "playing silence at first")
        deadline = time.monotonic() + 30
        while not self.server.stream_rests():
            if time.monotonic() >= deadline:
                self.report_overrun("the program, waiting for its stream to rest")
                self.fail("the stream never rested")
            time.sleep(0.5)
        recorder = Recorder(self.server)
        self.addCleanup(recorder.stop)
        time.sleep(0.5)
        struck = time.monotonic()
        self.send("8")
        self.next_output(FRAME_END)
        self.assertIsNotNone(recorder.first_sound_after(struck, threshold=0.01), "no sound")
        self.assertFalse(self.server.stream_rests())
        self.send("q")
        self.assertEqual(self.exit_status(), 0)
        self.assertEqual(without_wine_lines(self.read_file(self.err)), NOTICE)

    def test_a_flash_falls_back_to_idle_and_esc_quits(self):
        idle = frame("idle", WINE_COLUMNS, WINE_ROWS)
        self.next_output(FRAME_END, timeout=60)
        self.send("7")
        struck = time.monotonic()
        self.assertEqual(self.next_output(FRAME_END), frame("hit", WINE_COLUMNS, WINE_ROWS, pad=6, combo=1))
        self.assertEqual(self.next_output(FRAME_END, timeout=10), idle)
        self.assertGreaterEqual(time.monotonic() - struck, 1.5)
        self.send("Escape")
        self.assertEqual(self.next_output(RESTORE), RESTORE)
        self.assertEqual(self.exit_status(), 0)


if __name__ == "__main__":
    unittest.main()
