"""What a process's threads have done and how they are scheduled, from /proc."""

import os

# sched(7)'s policies as ps -o cls names them.
POLICIES = {0: "TS", 1: "FF", 2: "RR", 3: "B", 5: "IDL", 6: "DLN"}


def thread_counters(pid):
    """CPU seconds, and voluntary and involuntary context switches, of all the process's
    threads together. A voluntary switch is a wakeup's other half: the thread slept."""
    cpu = voluntary = involuntary = 0
    for task in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, task)
        with open(base + "schedstat") as f:
            cpu += int(f.read().split()[0]) / 1e9
        with open(base + "status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches"):
                    voluntary += int(line.split()[1])
                elif line.startswith("nonvoluntary_ctxt_switches"):
                    involuntary += int(line.split()[1])
    return cpu, voluntary, involuntary


def scheduling(pid):
    """[(thread name, policy, real-time priority, nice)] of each of the process's threads,
    as ps -L -o comm,cls,rtprio,ni shows them."""
    threads = []
    for task in sorted(os.listdir("/proc/%d/task" % pid), key=int):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                stat = f.read()
        except FileNotFoundError:  # the thread ended meanwhile
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        # The fields after the name, from the state (field 3) on.
        fields = stat[stat.rindex(")") + 2:].split()
        nice, rt_priority, policy = int(fields[16]), int(fields[37]), int(fields[38])
        threads.append((name, POLICIES.get(policy, str(policy)), rt_priority, nice))
    return threads


def scheduling_text(label, pid):
    """"label: data-loop.0 FF 83, 2 TS" - each real-time thread, then how many are not."""
    try:
        threads = scheduling(pid)
    except FileNotFoundError:
        return "%s: gone" % label
    real_time = ["%s %s %d" % (name, policy, priority)
                 for name, policy, priority, _ in threads if policy in ("FF", "RR", "DLN")]
    others = {}
    for name, policy, _, nice in threads:
        if policy not in ("FF", "RR", "DLN"):
            key = "%s%s" % (policy, " nice %d" % nice if nice else "")
            others[key] = others.get(key, 0) + 1
    return "%s: %s" % (label, ", ".join(real_time + ["%d %s" % (count, key)
                                                     for key, count in sorted(others.items())]))


def page_faults(pid):
    """{thread id: (name, policy, minor faults, major faults)} of each of the process's
    threads."""
    faults = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                stat = f.read()
        except FileNotFoundError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        faults[int(task)] = (stat[stat.index("(") + 1:stat.rindex(")")],
                             POLICIES.get(int(fields[38]), fields[38]), int(fields[7]),
                             int(fields[9]))
    return faults


def real_time_faults_text(before, after):
    """The page faults of the process's real-time threads (its data thread) between two
    readings of page_faults, with those since each thread started in parentheses:
    "thwack 0 (212)"; major faults, where any, after a slash."""
    texts = []
    for tid, (name, policy, minor, major) in sorted(after.items()):
        if policy not in ("FF", "RR", "DLN"):
            continue
        minor_from, major_from = before.get(tid, (name, policy, 0, 0))[2:]
        text = "%s %d (%d)" % (name, minor - minor_from, minor)
        if major:
            text += " / major %d (%d)" % (major - major_from, major)
        texts.append(text)
    return ", ".join(texts) or "no real-time thread"
