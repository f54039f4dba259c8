"""Runs a python test file (the first argument, with the rest as its own) under a deadline that
falls before CTest's kill (THWACK_TEST_TIMEOUT seconds): CTest would end the test without a
word, where this deadline first takes the stacks of every program the test left running."""

import os
import runpy
import sys

from overrun import DEADLINE_MARGIN, arm_deadline

timeout = int(os.environ.get("THWACK_TEST_TIMEOUT", "0"))
if timeout:
    arm_deadline(max(timeout - DEADLINE_MARGIN, 1))
script = os.path.abspath(sys.argv[1])
sys.argv = sys.argv[1:]
sys.path[0] = os.path.dirname(script)
runpy.run_path(script, run_name="__main__")
