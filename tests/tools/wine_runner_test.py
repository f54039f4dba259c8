"""scripts/wine-test, the Windows build's test emulator, with a stand-in for wine on PATH that
behaves as told on each run: only failures that are Wine's by their own evidence run once
more, every other failure is reported the first time, and one that printed nothing says
Wine's exit status and standard error."""

import os
import shutil
import subprocess
import tempfile
import unittest

import overrun

SOURCE_DIR = os.environ["THWACK_SOURCE_DIR"]
WINE_TEST = os.path.join(SOURCE_DIR, "scripts", "wine-test")

# What the stand-in does on a run: standard output, standard error, exit status.
PASSED = ("[  PASSED  ] 1 test.\n", "", 0)
PASSED_THEN_FAULT = ("[  PASSED  ] 1 test.\n", "", 5)
FAILED = ("[  FAILED  ] Suite.Case\n", "", 1)
NO_SHARED_DATA = ("", "0024:err:virtual:virtual_alloc_first_teb wine: failed to map the shared "
                  "user data: c0000018\n", 1)
SILENT = ("", "", 3)
LOADER_WORDS = ("", "wine: could not load ntdll.so\n", 1)

# The stand-in: run N (counted in a file) does what line N of the script file says, after
# the pause in seconds that a fourth field may give.
STAND_IN = """#!/bin/sh
n=$(($(cat "$RUNS_DONE" 2>/dev/null || echo 0) + 1))
echo "$n" > "$RUNS_DONE"
exec python3 -c '
import sys, time
out, err, status, *pause = eval(open(sys.argv[1]).read().splitlines()[int(sys.argv[2]) - 1])
time.sleep(sum(pause))
sys.stdout.write(out)
sys.stderr.write(err)
sys.exit(status)' "$RUNS_SCRIPT" "$n"
"""


class WineTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="thwack-wine-test-")
        self.addCleanup(shutil.rmtree, self.work, True)
        wine = os.path.join(self.work, "wine")
        with open(wine, "w") as f:
            f.write(STAND_IN)
        os.chmod(wine, 0o755)

    def run_with(self, runs, **env):
        script = os.path.join(self.work, "runs")
        with open(script, "w") as f:
            f.write("".join(repr(run) + "\n" for run in runs))
        done = os.path.join(self.work, "done")
        if os.path.exists(done):
            os.remove(done)
        env = dict(os.environ, PATH=self.work + os.pathsep + os.environ["PATH"],
                   RUNS_SCRIPT=script, RUNS_DONE=done, WINEDEBUG="-all,err+all", **env)
        result = overrun.run([WINE_TEST, "test.exe", "--gtest_filter=Suite.Case"], env=env,
                             capture_output=True, text=True, timeout=60, check=False)
        with open(done) as f:
            return result, int(f.read())

    def test_what_is_run_again_and_what_is_reported(self):
        cases = [
            # name, the stand-in's runs, wine-test's status, runs made, its words on stderr
            # ("" for none of its own)
            ("passed", [PASSED], 0, 1, ""),
            ("passed, then Wine faulted at exit", [PASSED_THEN_FAULT, PASSED], 0, 2,
             "Wine's loader faulted at exit; running it once more"),
            ("no shared user data", [NO_SHARED_DATA, PASSED], 0, 2,
             "could not map its shared user data, before the program started (status 1)"),
            ("no shared user data twice", [NO_SHARED_DATA, NO_SHARED_DATA], 1, 2, None),
            ("a test failed", [FAILED, PASSED], 1, 1, ""),
            ("silent", [SILENT, PASSED], 3, 1,
             "wine test.exe --gtest_filter=Suite.Case exited with status 3 before printing "
             "anything; its standard error was empty too (WINEDEBUG=-all,err+all)"),
            ("another loader message", [LOADER_WORDS, PASSED], 1, 1,
             "wine: could not load ntdll.so\nwine-test: wine test.exe --gtest_filter=Suite.Case "
             "exited with status 1 before printing anything; its standard error is above"),
        ]
        for name, runs, status, made, words in cases:
            with self.subTest(name):
                result, done = self.run_with(runs)
                self.assertEqual((result.returncode, done), (status, made), result.stderr)
                self.assertEqual(result.stdout, "".join(run[0] for run in runs[:made]))
                if words:
                    self.assertIn(words, result.stderr)
                elif words == "":
                    self.assertNotIn("wine-test:", result.stderr)

    def test_a_run_near_its_ctest_timeout_says_what_runs_and_where(self):
        # Under a CTest timeout of 32 s, 30 s sooner, while the stand-in still sleeps.
        result, _ = self.run_with([PASSED + (4,)], THWACK_TEST_TIMEOUT="32")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("wine test.exe --gtest_filter=Suite.Case (process ", result.stderr)
        self.assertRegex(result.stderr, r"process \d+ \(python3\), state S, in \w+: \S*python3 -c")
        self.assertIn("nanosleep", result.stderr)


if __name__ == "__main__":
    unittest.main()
