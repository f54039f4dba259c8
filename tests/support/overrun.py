"""A program a test started that outlives its deadline is not killed unseen: first every thread
of it (and of whatever it started) has its backtrace taken with gdb, printed on the test's
standard error, so the failure says where the program stood and what it waited for.

gdb in batch mode attaches as root and without a terminal, names each thread and shows the
arguments of the call it sleeps in (a poll's timeout, a lock's address); it detaches at once.
Under Wine or an emulator the stacks are the host's, so each process is also listed with its
command line, state and the kernel function it sleeps in."""

import os
import signal
import subprocess
import sys
import time
import unittest.signals

# What taking one process's stacks may cost: gdb reads the debug information of every library
# the program loaded, which a sanitizer build makes slow.
STACKS_TIMEOUT = 20

# How much sooner than CTest's kill a test's own deadline falls (run_under_deadline.py): half
# of it for the stacks, the rest for the test's clean-up and the servers' stop.
DEADLINE_MARGIN = 30


def _parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii", errors="replace") as stat:
            return int(stat.read().rpartition(")")[2].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def _children():
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            parent = _parent_of(int(entry))
            if parent is not None:
                children.setdefault(parent, []).append(int(entry))
    return children


def direct_children(pid):
    return sorted(_children().get(pid, []))


def _ancestry():
    """This process and those above it: a reporter started below what it reports on."""
    line, pid = set(), os.getpid()
    while pid and pid not in line:
        line.add(pid)
        pid = _parent_of(pid)
    return line


def process_tree(pid):
    """`pid` and every process below it, parents before their children, but for the one
    asking and its own parents."""
    children, skip = _children(), _ancestry()
    tree, waiting = [], [pid]
    while waiting:
        current = waiting.pop(0)
        if current not in skip:
            tree.append(current)
        waiting.extend(sorted(children.get(current, [])))
    return tree


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def describe(pid):
    """One line: the process, its state, where the kernel has it sleeping, its command line."""
    stat = _read("/proc/%d/stat" % pid).decode(errors="replace")
    if not stat:
        return "process %d: gone" % pid
    name = stat[stat.find("(") + 1:stat.rfind(")")]
    state = stat.rpartition(")")[2].split()[0]
    wchan = _read("/proc/%d/wchan" % pid).decode(errors="replace") or "-"
    argv = _read("/proc/%d/cmdline" % pid).rstrip(b"\0").replace(b"\0", b" ")
    return "process %d (%s), state %s, in %s: %s" % (pid, name, state, wchan,
                                                     argv.decode(errors="replace"))


def thread_stacks(pid, timeout=STACKS_TIMEOUT):
    """Every thread's backtrace of the live process `pid`, as gdb prints it."""
    argv = ["gdb", "-nx", "-batch", "-iex", "set debuginfod enabled off",
            "-iex", "set pagination off", "-iex", "set auto-load python-scripts off",
            "-p", str(pid), "-ex", "thread apply all bt"]
    try:
        taken = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=timeout, check=False)
    except FileNotFoundError:
        return "(no gdb to take the stacks: scripts/install-deps --test installs it)\n"
    except subprocess.TimeoutExpired:
        return "(gdb took longer than %.0f s over the stacks)\n" % timeout
    return taken.stdout.decode(errors="replace")


def report_overrun(pid, what, until=None):
    """Writes on standard error that `what` (process `pid`) overran, then the state and every
    thread's stacks of it and of each process it started; the stacks taken by `until` (a
    time.monotonic() instant), if given."""
    out = ["", "=" * 78, "%s (process %d) overran its deadline; its threads' stacks follow"
           % (what, pid)]
    for member in process_tree(pid):
        left = STACKS_TIMEOUT if until is None else min(STACKS_TIMEOUT, until - time.monotonic())
        stacks = thread_stacks(member, left) if left > 1 else "(no time left for its stacks)\n"
        out += ["-" * 78, describe(member), stacks]
    out += ["=" * 78, ""]
    sys.stderr.write("\n".join(out))
    sys.stderr.flush()


def _kill(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait()


def communicate(proc, timeout, input=None):
    """proc.communicate(input, timeout), which on the timeout reports the overrun, kills the
    process and raises subprocess.TimeoutExpired as subprocess.run does."""
    try:
        return proc.communicate(input, timeout=timeout)
    except subprocess.TimeoutExpired:
        report_overrun(proc.pid, " ".join(map(str, proc.args)))
        _kill(proc)
        proc.communicate()
        raise


def wait(proc, timeout):
    """proc.wait(timeout), which reports the overrun before it raises subprocess.TimeoutExpired;
    the process is left running, for the caller's clean-up to stop."""
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        report_overrun(proc.pid, " ".join(map(str, proc.args)))
        raise


def run(argv, timeout, input=None, check=False, capture_output=False, **options):
    """subprocess.run with a timeout that reports the overrun before the kill."""
    if capture_output:
        options.setdefault("stdout", subprocess.PIPE)
        options.setdefault("stderr", subprocess.PIPE)
    if input is not None:
        options.setdefault("stdin", subprocess.PIPE)
    with subprocess.Popen(argv, **options) as proc:
        out, err = communicate(proc, timeout, input)
    result = subprocess.CompletedProcess(proc.args, proc.returncode, out, err)
    if check:
        result.check_returncode()
    return result


class DeadlineReached(Exception):
    pass


def _end_everything(signum, frame):
    """The clean-up after the deadline hung as well: whatever still runs below this process is
    killed by its PID, and the process ends."""
    for pid in process_tree(os.getpid()):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    os._exit(1)


def arm_deadline(seconds):
    """In `seconds`, every process this one started has its stacks reported and the running test
    fails with DeadlineReached, so that its clean-up (and its class's) stops what it started;
    no test starts after it. Should the clean-up hang too, _end_everything follows."""

    def reached(signum, frame):
        sys.stderr.write("\nthe test's own deadline of %d s has come\n" % seconds)
        until = time.monotonic() + DEADLINE_MARGIN // 2
        for child in direct_children(os.getpid()):
            report_overrun(child, "a program this test started", until)
        signal.signal(signal.SIGALRM, _end_everything)
        signal.alarm(DEADLINE_MARGIN // 3)
        # The runners unittest registered, as its own Ctrl-C handler stops them.
        for result in list(unittest.signals._results):
            result.stop()
        raise DeadlineReached("the test overran its deadline of %d s" % seconds)

    signal.signal(signal.SIGALRM, reached)
    signal.alarm(int(seconds))


if __name__ == "__main__":
    # For a test runner that is not python: overrun.py PID WHAT
    report_overrun(int(sys.argv[1]), sys.argv[2])
