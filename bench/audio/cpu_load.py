"""Every core busy: stress-ng's CPU workers, twice as many as there are cores, started here
and stopped by the PID of the group they run in."""

import os
import signal
import subprocess
import tempfile
import time


class EveryCoreBusy:
    def __init__(self, seconds_at_most, workers=None):
        self.workers = workers or 2 * os.cpu_count()
        # It wants a folder it may write to, which the current one need not be.
        self._work = tempfile.TemporaryDirectory()
        # Its own session and process group, so that its workers are stopped with it; the
        # time-out ends it should this script die first.
        self._stress = subprocess.Popen(
            ["stress-ng", "--cpu", str(self.workers), "--timeout", "%ds" % seconds_at_most,
             "--temp-path", self._work.name, "--quiet"], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(1.0)  # until the workers run
        if self._stress.poll() is not None:
            raise RuntimeError("stress-ng ended at once (status %d)" % self._stress.returncode)

    def stop(self):
        group = self._stress.pid  # the session's leader: the group's id is its PID
        try:
            os.killpg(group, signal.SIGTERM)
            self._stress.wait(timeout=10)
        except ProcessLookupError:
            pass
        except subprocess.TimeoutExpired:
            os.killpg(group, signal.SIGKILL)
            self._stress.wait()
        # A worker that outlived its parent still carries the group's id.
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self._work.cleanup()


class Quiet:
    workers = 0

    def stop(self):
        pass
