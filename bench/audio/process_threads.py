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

