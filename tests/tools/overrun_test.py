"""The catcher of programs that overrun (tests/support/overrun.py): a program stuck in two known
places leaves both threads' stacks in the test's output, before its kill, whether a call's
timeout, a terminal wait or the test's own deadline gave up on it."""

import contextlib
import io
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import overrun
from pty_program import PtyProgram

STUCK = os.environ["STUCK_PROGRAM"]
SUPPORT = os.path.dirname(os.path.abspath(overrun.__file__))
# Where each of its threads waits.
PLACES = ("stuck_reading_a_silent_pipe", "stuck_joining")


def is_running(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rpartition(")")[2].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Overrun(unittest.TestCase):
    def assert_both_stacks(self, report, pid):
        self.assertIn("(process %d) overran its deadline" % pid, report)
        self.assertIn("process %d (stuck_program), state S" % pid, report)
        for place in PLACES:
            self.assertRegex(report, r"\n#\d+ .*\b%s \(" % place)
        self.assertEqual(report.count("\nThread "), 2, report)

    def test_a_call_whose_timeout_ends_reports_the_stacks_then_kills(self):
        report = io.StringIO()
        with contextlib.redirect_stderr(report):
            with self.assertRaises(subprocess.TimeoutExpired):
                overrun.run([STUCK], timeout=1, stdout=subprocess.DEVNULL)
        pid = int(report.getvalue().split("(process ")[1].split(")")[0])
        self.assert_both_stacks(report.getvalue(), pid)
        self.assertFalse(is_running(pid))

    def test_a_terminal_wait_that_ends_reports_the_stacks(self):
        program = PtyProgram([STUCK], dict(os.environ))
        self.addCleanup(program.stop)
        program.read_until(b"stuck")
        report = io.StringIO()
        with contextlib.redirect_stderr(report):
            with self.assertRaises(AssertionError):
                program.read_until(b"joined", timeout=0.5)
        self.assert_both_stacks(report.getvalue(), program.pid)

    def test_the_tests_own_deadline_reports_every_program_left_then_cleans_up(self):
        # A test that waits for ever on a stuck program, under a CTest timeout of 32 s: its
        # own deadline, 30 s sooner, names where the program stands; the test's clean-up still
        # runs and stops it, and the next test never starts.
        work = tempfile.mkdtemp(prefix="thwack-overrun-")
        pid_file = os.path.join(work, "pid")
        started_file = os.path.join(work, "the next test started")
        script = os.path.join(work, "waits_for_ever.py")
        with open(script, "w") as f:
            f.write(textwrap.dedent("""\
                import subprocess, sys, unittest

                class WaitsForEver(unittest.TestCase):
                    def test_a_waits(self):
                        stuck = subprocess.Popen([%r], stdout=subprocess.DEVNULL)
                        self.addCleanup(stuck.wait)
                        self.addCleanup(stuck.kill)
                        with open(%r, "w") as f:
                            f.write(str(stuck.pid))
                        stuck.wait()

                    def test_b_never_starts(self):
                        open(%r, "w").close()

                unittest.main()
                """ % (STUCK, pid_file, started_file)))
        env = dict(os.environ, THWACK_TEST_TIMEOUT="32", PYTHONPATH=SUPPORT)
        result = subprocess.run([sys.executable, os.path.join(SUPPORT, "run_under_deadline.py"),
                                 script], env=env, capture_output=True, text=True, timeout=60)
        with open(pid_file) as f:
            pid = int(f.read())
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("the test's own deadline of 2 s has come", result.stderr)
        self.assert_both_stacks(result.stderr, pid)
        self.assertIn("DeadlineReached: the test overran its deadline of 2 s", result.stderr)
        self.assertFalse(is_running(pid))
        self.assertFalse(os.path.exists(started_file))


if __name__ == "__main__":
    unittest.main()
