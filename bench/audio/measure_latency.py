#!/usr/bin/python3
"""Key-to-sound latency of the real program, its spread, damaged hits, xruns and idle cost,
on each way the program can reach a sound server, quiet and with every core busy. Each row
runs on a fresh private server with a 48 kHz stereo float null sink:
  native-N        PipeWire, the program's own stream (PIPEWIRE_LATENCY=N/48000 sets its
                  node.latency; "native" alone leaves it unset)
  pipewire-pulse  PipeWire, through its PulseAudio layer: the program's PIPEWIRE_REMOTE is
                  a path where no PipeWire answers
  pulseaudio      PulseAudio, likewise with no PipeWire to find
and, for each, either way a hit can start (--ways; placed alone by default): placed, as the
program starts it (thwack: at its due frame, its key's time plus the output's constant
delay), and appended, behind the whole queue (bench/audio/thwack_appended).
  load  quiet: nothing of the benchmark's own beside the server, the program and the
        recorder (the machine's load averages are shown); busy: stress-ng --cpu at twice
        the cores, started before the program and stopped by its group's PID at the end.

For each hit a key byte is written to the program's pseudo-terminal; the key's time is taken
just before the write, with time.monotonic_ns (CLOCK_MONOTONIC, the clock PipeWire dates its
cycles by). The latency runs from there to the first sample of the hit at the sink's monitor.
Pads 7 and 8 are struck in turn (their first frame is already loud), spaced further apart
than their length plus a random fraction of a fifth of a second, so each key lands at a
random phase of the stream's cycle. One key before them, not counted, wakes the stream from
the rest it takes after a silent pause, and keeps it playing through the checks.

The recorders.
  PulseAudio  parec --latency-msec=20, a fragment no shorter than the sink's share, so that
              the recorder does not make the server shorten it (a shorter fragment would,
              and a placed hit would gain by it). A read of n frames arriving at time a
              arrives when its last frame has been rendered, so its frame i is dated
              a - (n-1-i)/48000. The sink's share is shown with the program alone and
              again with the recorder running: the stream's "Sink Latency" as pactl lists
              it (mean and spread of twenty readings) and the sink's configured latency
              ("Latency: N usec, configured M usec" in pactl list sinks, M).
  PipeWire    bench/audio/pipewire_monitor_recorder, a native capture stream of the monitor
              at node.latency 2048/48000, so that it never asks the graph for a smaller
              quantum than the program does (parec would force 256 frames, and at 128 hand
              over two cycles at a time). Each buffer is dated by its first frame from
              pw_stream_get_time_n in the cycle that delivers it: now - delay/rate, `now`
              being when the driver started that cycle and `delay` the monitor's own
              (0 here). The graph's quantum is shown with the program alone and again with
              the recorder running, from the server's profiler (every cycle's clock.duration
              over two seconds), beside the program's stream's node.latency (pw-dump). A
              buffer that does not follow on from the one before in the graph's ticks comes
              after a cycle the recorder lost, its thread woken too late, and its date may be
              a cycle off: the lost cycles are counted, and the hits heard in such a buffer.

At the speaker. A null sink posts to its monitor as it renders; a sound card's sink plays
that later. So the speaker's latency is the monitor's plus:
  PulseAudio  the sink's configured latency with the recorder running (M above)
  PipeWire    a card's headroom (api.alsa.headroom, 0 by default, so 0 here): the monitor
              hands on in each cycle what the sink rendered in the cycle before, which is
              what an ALSA sink starts to play as that cycle begins, its one quantum of
              buffer ahead of it; the monitor's date is that start.

  spread          p90 - p10 of the latencies at the monitor
  late hits       heard more than 1 ms after the row's median
  hits with gaps  a run of 16 or more exactly silent frames within the first 200 ms of the
                  hit's onset, where the clips never fall silent
  not heard       no sound within 200 ms of the key
  damaged hits    hits with gaps, or whose largest sample over the clip's length falls below
                  0.8 of the clip's peak as the program plays it (the mixer's own rendering
                  of the clip at the program's volume and 48 kHz, as the tests' audio play
                  driver writes it); the lowest ratio of any hit is shown beside the count
  xruns           while the keys are struck. PipeWire: what pw-top's ERR counts, from the
                  server's profiler (bench/audio/pipewire_graph_profiler): the driver's xrun
                  count, and the cycles in which a node other than the recorder had not
                  finished when the next began; every node that had not is named with its
                  count, the recorder's too. PulseAudio: the server's log lines of a stream's
                  underrun ("Implicit underrun of", "Actual underrun of", "Found underrun"),
                  the server logging at debug level
  rewinds         (PulseAudio) the server's log lines "Requesting rewind" while the keys
                  are struck
  idle            over five seconds without keys from a second after the program starts,
                  before the recorder starts and before the silent stream rests (the
                  program rests it after ten seconds; bench/audio/measure_rest.py measures
                  the rest and the first hit after it): the program's CPU time and its
                  threads' wakeups per second (voluntary context switches; with the
                  involuntary ones, the threads preempted by others, in parentheses)

The checks, a second table, one line per row:
  server      each server is checked to be the kind it is named for (pactl info) before
              anything is measured, and its own name heads its rows (a native row's, the
              version PipeWire's daemon gives on its own socket, pw-dump)
  stream      on PipeWire, whether the program's stream is its own: the stream node of the
              program's process (pw-dump; the node or its client names the process) belongs
              to a client whose pipewire.sec.pid, the process at the other end of its socket,
              is the program's, and whose client.api is not pipewire-pulse's (a stream
              through the PulseAudio layer belongs to pipewire-pulse's process). A native-N
              row whose stream is not native says so. On PulseAudio, the sink input of the
              program's process (pactl)
  scheduling  each thread's policy and real-time priority (/proc, as ps -L -o cls,rtprio
              shows them) of the program, the recorder and the server's daemons, read while
              the keys are struck
  cores busy  the share of all the cores' time not idle while the keys are struck
              (/proc/stat), whoever used it: the machine may have other work

The program's own cycles, a third table, on PipeWire natively: what the program's stream
kept of its cycles on its data thread and wrote as it closed (THWACK_CYCLE_FIGURES, a file
in the row's scratch folder): its cycles and those it missed (the graph's ticks ran past a
cycle its callback never saw), the largest delay from a cycle's start (pw_time.now) to the
callback, the largest callback, the longest wait between two callbacks; the late cycles
PipeWire's log pins on the program's node and on others (0.3: "(NAME-ID) client too slow!";
1.x: "(NAME-ID) xrun state:... pending:0/R ... status:triggered" or awake, a node that had
all it waited for and had not finished), the server logging at info level, which tells the
first late cycle in each two seconds; and the page faults of the program's real-time
threads while the keys are struck (since they started). With --bystander,
bench/audio/wake_lateness runs while the keys are struck: a thread on each CPU, pinned there,
SCHED_FIFO at the data thread's priority, that wakes each millisecond; each late cycle of the
program's is set, on standard error, beside the CPUs whose bystanders woke more than 1 ms
late within two cycles of it.

Standard error gets the length and place of each gap, when each hit not heard within 200 ms
came after all (within a second), and the reason the server logged with each rewind.

  bench/audio/measure_latency.py [--build DIR] [--hits N] [--servers pulseaudio,pipewire]
                                 [--modes native-128,native-256,pipewire-pulse,pulseaudio]
                                 [--loads quiet,busy] [--ways placed,appended]
                                 [--idle-seconds S] [--latency-msec MS,...]
                                 [--busy-workers N] [--bystander] [--clips FILE]

--build is the build folder holding thwack, bench/audio/thwack_appended, the two PipeWire
tools above, bench/audio/wake_lateness and tests/audio/audio_play_driver (default build/).
--busy-workers sets stress-ng's --cpu (twice the cores by default). --clips keeps the clips'
peaks as played in a file, read when it is there: a root without PulseAudio, where the play
driver cannot measure them, reads those measured elsewhere. --servers keeps only the
modes on those servers. --latency-msec runs each PulseAudio-protocol mode again with
PULSE_LATENCY_MSEC set to each value for the program; none by default. Without real-time
scheduling, as a desktop without a grant runs: as a user who is not root, with
RLIMIT_RTPRIO 0 and no RTKit (the private servers have no D-Bus), for example
  useradd -m thwackbench
  prlimit --rtprio=0:0 runuser -u thwackbench -- bench/audio/measure_latency.py ...
The footer says which user ran it and with which RLIMIT_RTPRIO.
"""

import argparse
import array
import collections
import json
import os
import pwd
import random
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))

from cpu_load import EveryCoreBusy, Quiet  # noqa: E402
from frames import FRAME_END  # noqa: E402
from monitor_recording import MonitorRecording  # noqa: E402
from native_monitor_recording import (RECORDER_LATENCY, RECORDER_NODE,  # noqa: E402
                                      NativeMonitorRecording)
from pipewire_graph import (GraphProfile, errors_text, program_stream, quanta_text,  # noqa: E402
                            server_version)
from process_threads import (page_faults, real_time_faults_text, scheduling_text,  # noqa: E402
                             thread_counters)
from pty_program import PtyProgram  # noqa: E402
from sound_server import SoundServer  # noqa: E402

RATE = 48000
CHANNELS = 2
ONSET = 0.01  # a hit's first frame is far louder than this; silence is exactly 0
RECORDER_MSEC = 20
PADS = (7, 8)
LOW_PEAK = 0.8  # of the clip's peak as played: below it, a hit has lost its loudest frames
LATE_MS = 1.0  # after the row's median: three times the spread aimed at
CARD_HEADROOM_MS = 0.0  # api.alsa.headroom's default
PROFILE_SECONDS = 2.0
CYCLE_FIGURES = "cycle-figures"  # the program's THWACK_CYCLE_FIGURES, in the row's scratch folder
IDLE_SECONDS = 5.0  # well within the program's ten silent seconds before its stream rests
CAP_SYS_NICE = 23  # capability(7)'s number
WAYS = {"appended": os.path.join("bench", "audio", "thwack_appended"), "placed": "thwack"}
LOADS = ("quiet", "busy")
DEFAULT_MODES = "native-128,native-256,pipewire-pulse,pulseaudio"


class Mode:
    """A way to reach a server: its name, the server it runs on, PIPEWIRE_LATENCY for the
    program (native) or None (through the PulseAudio protocol)."""

    def __init__(self, name):
        self.name = name
        self.native = False
        self.pipewire_latency = None
        if name == "pulseaudio":
            self.kind = "pulseaudio"
        elif name == "pipewire-pulse":
            self.kind = "pipewire"
        else:
            found = re.fullmatch(r"native(?:-(\d+))?", name)
            if found is None:
                raise ValueError(name)
            self.kind = "pipewire"
            self.native = True
            if found.group(1):
                self.pipewire_latency = "%s/%d" % (found.group(1), RATE)


def played_clips(build):
    """{pad: (peak, frames)} of pads 7 and 8 as the program plays them: the mixer's own
    rendering of each, written by the tests' audio play driver (--dump) for the output it
    opens on a private PulseAudio's 48 kHz stereo float sink, at the program's volume."""
    driver = os.path.join(build, "tests", "audio", "audio_play_driver")
    server = SoundServer(SOURCE_DIR, kind="pulseaudio")
    try:
        with tempfile.TemporaryDirectory() as work:
            steps = []
            for pad in PADS:
                steps += ["play", str(pad)]
            subprocess.run([driver, "--dump", work] + steps, env=server.env(),
                           capture_output=True, check=True)
            clips = {}
            for pad in PADS:
                samples = array.array("f")
                with open(os.path.join(work, "pad-%d.f32" % pad), "rb") as f:
                    samples.frombytes(f.read())
                clips[pad] = (max(abs(sample) for sample in samples), len(samples) // CHANNELS)
            return clips
    finally:
        server.stop()


def program_env(server, mode, latency_msec, scratch):
    """The program's environment: the server's, with its PipeWire socket for a native mode;
    otherwise a PIPEWIRE_REMOTE where no PipeWire answers, in the folder `scratch`, so that
    the program talks the PulseAudio protocol."""
    env = server.env()
    env["TERM"] = "xterm-256color"
    for name in ("NO_COLOR", "PULSE_LATENCY_MSEC", "PIPEWIRE_LATENCY", "PIPEWIRE_RUNTIME_DIR"):
        env.pop(name, None)
    if mode.native:
        env["THWACK_CYCLE_FIGURES"] = os.path.join(scratch, CYCLE_FIGURES)
        if mode.pipewire_latency:
            env["PIPEWIRE_LATENCY"] = mode.pipewire_latency
    else:
        env["PIPEWIRE_REMOTE"] = os.path.join(scratch, "no-pipewire-server-here")
    if latency_msec:
        env["PULSE_LATENCY_MSEC"] = str(latency_msec)
    return env


def recorder_env(server):
    env = server.env()
    env.pop("PULSE_LATENCY_MSEC", None)
    return env


def pulse_configured_ms(server):
    """The sink's configured latency: M in "Latency: N usec, configured M usec"."""
    found = re.search(r"Latency: \d+ usec, configured (\d+) usec", server.pactl("list", "sinks"))
    return int(found.group(1)) / 1000


def pulse_sink_share(server):
    """What PulseAudio holds past the sink's monitor for the program now: (text for the
    table, milliseconds a sound card's sink would add)."""
    readings, configured = [], []
    for _ in range(20):
        readings.append(int(server.stream_fields()["Sink Latency"].split()[0]) / 1000)
        configured.append(pulse_configured_ms(server))
        time.sleep(0.1)
    mean = statistics.mean(configured)
    text = "Sink Latency %.2f ± %.2f ms, configured %.2f ms" % (
        statistics.mean(readings), statistics.pstdev(readings), mean)
    if min(configured) != max(configured):
        text += " (%.2f-%.2f)" % (min(configured), max(configured))
    return text, mean


def graph_quanta(server, build):
    profile = GraphProfile(server, build)
    time.sleep(PROFILE_SECONDS)
    return quanta_text(profile.stop())


def pulse_stream_check(server, pid):
    fields = server.stream_fields()
    if fields.get("application.process.id") == str(pid):
        return "sink input of the program (pid %d)" % pid
    return "no sink input of pid %d" % pid


def server_daemons(server):
    """[(label, pid)] of the server's own processes."""
    if server.kind == "pulseaudio":
        return [("pulseaudio", server.server_pid)]
    return [("pipewire", server.server_pid), ("pipewire-pulse", server.pulse_server_pid)]


def cycle_figures(path):
    """The program's stream's figures for its run ({name: int}), as it writes them when it
    stops; empty when it wrote none."""
    try:
        with open(path) as f:
            lines = f.read().split("\n")
    except FileNotFoundError:
        return {}
    last = [line for line in lines if line][-1:]
    return {k: int(v) for k, _, v in (field.partition("=") for field in " ".join(last).split())}


NEAR_S = 0.006  # two cycles at 128 frames, and the log's own lag


def bystanders_near(watched, clock, at):
    """The bystanders' late wakes within NEAR_S of `at` (seconds on the clock whose index in
    the late tuples is `clock`: 1 monotonic, 2 raw, 3 seconds of the UTC day), as text."""
    def on_clock(late):
        return late[clock] / 1e9 % (86400 if clock == 3 else float("inf"))
    near = [late for late in watched["late"] if abs(on_clock(late) - at) <= NEAR_S]
    if not near:
        return "no bystander woke more than 1 ms late within %.0f ms" % (NEAR_S * 1000)
    cpus = sorted({late[4] for late in near})
    worst = max(near, key=lambda late: late[0])
    return ("the bystanders of %d of %d CPUs woke late within %.0f ms (CPUs %s), the latest "
            "by %.2f ms at %+.1f ms" % (len(cpus), watched.get("cpus", 0), NEAR_S * 1000,
                                        ",".join(map(str, cpus)), worst[0] / 1e6,
                                        (on_clock(worst) - at) * 1000))


def report_late_cycles(mode, load, r):
    """On standard error: when the program's own node was logged late, and which bystanders
    woke late then; the same for the program's longest wait between callbacks."""
    watched = r.get("bystander")
    for clock, at in r["own_late_at"]:
        text = "  %s %s: PipeWire's log pins a late cycle on the program's node at %.6f s" % (
            mode.name, load, at)
        if watched is not None:
            text += "; " + bystanders_near(watched, clock, at)
        print(text, file=sys.stderr)
    cycles = r.get("cycles") or {}
    if watched is not None and cycles:
        at = cycles["interval_max_at"] / 1e9
        inside = r["keys"][0] <= at <= r["keys"][1] + 0.5
        print("  %s %s: the program's longest wait between callbacks, %.2f ms, ended in the "
              "cycle of %.6f s; %s" % (mode.name, load, cycles["interval_max_ns"] / 1e6, at,
                                       bystanders_near(watched, 1, at) if inside
                                       else "before the bystanders ran"), file=sys.stderr)
    if watched is not None:
        print("  %s %s: bystanders (%s, %d CPUs): %d wakes, the latest by %.2f ms on CPU %d, "
              "%d wakes over 1 ms late; the latest five: %s" % (
                  mode.name, load, watched.get("policy"), watched.get("cpus", 0),
                  watched.get("wakes", 0), watched["largest"][0] / 1e6, watched["largest"][2],
                  len(watched["late"]), ", ".join(
                      "%.2f ms on CPU %d at %.3f s" % (late[0] / 1e6, late[4], late[1] / 1e9)
                      for late in sorted(watched["late"], reverse=True)[:5])),
              file=sys.stderr)


def late_cycle_lines(log_lines):
    """{node: count} of the late nodes PipeWire's log names."""
    return collections.Counter(name for _, name in late_nodes(log_lines))


class Bystander:
    """bench/audio/wake_lateness while the keys are struck: a real-time thread on each CPU,
    pinned there, at the priority of the program's data thread, that wakes each millisecond
    and notes how late."""

    def __init__(self, build):
        self._process = subprocess.Popen([os.path.join(build, "bench", "audio", "wake_lateness")],
                                         stdout=subprocess.PIPE, text=True)

    def stop(self):
        """{"policy": text, "cpus": n, "wakes": n, "largest": (ns, at, cpu),
        "late": [(ns, at, at_raw, at_real, cpu)]}"""
        self._process.send_signal(signal.SIGINT)
        out, _ = self._process.communicate(timeout=10)
        found = {"late": []}
        for line in out.splitlines():
            name, _, value = line.partition(" ")
            if name == "late":
                found["late"].append(tuple(int(v) for v in value.split()))
            elif name == "largest_ns":
                found["largest"] = tuple(int(v) for v in value.split())
            elif name in ("wakes", "cpus"):
                found[name] = int(value)
            else:
                found[name] = value
        return found


# How PipeWire names a node that was late for its cycle: 0.3 as "(NAME-ID) client too slow!",
# 1.x, which no longer says that, as "(NAME-ID) xrun state:... pending:P/R ... status:S" for
# each node the driver drives, where a node triggered or awake with nothing left pending
# (P 0) had all it waited for and had not finished; a node still pending waited on another.
LATE_NODE = re.compile(r"^\[[A-Z]\]\[\s*([0-9.:]+)\].*?\((\S+)-\d+\) (?:client too slow!"
                       r"|xrun state:\S+ pending:0/\d+ .*status:(?:triggered|awake))")


def late_nodes(log_lines):
    """[(log time, node name)] of each late node PipeWire's log names: the time as (2,
    seconds) on CLOCK_MONOTONIC_RAW for PipeWire 0.3's "[I][seconds]" prefix, (3, seconds
    of the UTC day) for 1.x's "[I][HH:MM:SS.micro]": the index of that clock in the
    bystanders' late wakes."""
    found = []
    for line in log_lines:
        late = LATE_NODE.search(line)
        if late:
            stamp = late.group(1)
            if ":" in stamp:
                hours, minutes, seconds = stamp.split(":")
                at = (3, int(hours) * 3600 + int(minutes) * 60 + float(seconds))
            else:
                at = (2, float(stamp))
            found.append((at, late.group(2)))
    return found


def late_cycle_times(log_lines, node):
    """When PipeWire's log named `node` late, as late_nodes times it."""
    return [at for at, name in late_nodes(log_lines) if name == node]


def measure(build, binary, mode, load, latency_msec, hits, idle_seconds, clips, workers,
            bystander):
    # The server proves it is the kind asked for as it starts; its own name heads the row:
    # PipeWire's as its daemon gives it on its own socket for a native row, and as its
    # PulseAudio layer gives it for the others.
    # PipeWire logs a late cycle, naming the node that was late, at info level.
    server = SoundServer(SOURCE_DIR, kind=mode.kind,
                         log_level="debug" if mode.kind == "pulseaudio" else "info")
    try:
        name = "PipeWire %s" % server_version(server) if mode.native else server.name
        with tempfile.TemporaryDirectory() as scratch:
            busy = (EveryCoreBusy(seconds_at_most=int(idle_seconds + hits * 2 + 120),
                                  workers=workers)
                    if load == "busy" else Quiet())
            try:
                r = measure_on(server, build, binary, mode,
                               program_env(server, mode, latency_msec, scratch), hits,
                               idle_seconds, clips, bystander)
                r["cycles"] = cycle_figures(os.path.join(scratch, CYCLE_FIGURES))
                if r["cycles"]:
                    print("  %s %s: cycles %s; keys %.3f-%.3f s" % (
                        mode.name, load, " ".join("%s=%d" % kv for kv in r["cycles"].items()),
                        r["keys"][0], r["keys"][1]), file=sys.stderr)
                report_late_cycles(mode, load, r)
                return name, r
            finally:
                busy.stop()
    finally:
        server.stop()


def measure_on(server, build, binary, mode, env, hits, idle_seconds, clips, bystander=False):
    pipewire = server.kind == "pipewire"
    program = recorder = profile = watcher = None
    watched = None
    after_loss = []  # frames the native recorder may date a cycle off
    keys = []  # (time the key was written, pad)
    log_lines = []
    checks = {}
    try:
        program = PtyProgram([binary], env)
        program.read_until(FRAME_END)
        time.sleep(1.0)
        program.drain()
        before = thread_counters(program.pid)
        time.sleep(idle_seconds)
        after = thread_counters(program.pid)
        # A key, not counted, so that the stream plays through the checks and the keys: a
        # silent stream rests, and the first hit after a rest pays for its wake.
        program.write(b"%d" % PADS[0])
        time.sleep(1.5)
        program.drain()
        if pipewire:
            native, checks["stream"], checks["node.latency"] = program_stream(server, program.pid)
            if native != mode.native:
                print("  %s: the stream is %s" % (mode.name, checks["stream"]), file=sys.stderr)
            checks["alone"] = graph_quanta(server, build)
            recorder = NativeMonitorRecording(server, build, RATE, CHANNELS)
            time.sleep(1.0)
            checks["recording"] = graph_quanta(server, build)
            to_speaker = CARD_HEADROOM_MS
            profile = GraphProfile(server, build, apart=RECORDER_NODE)
        else:
            checks["stream"] = pulse_stream_check(server, program.pid)
            checks["node.latency"] = "—"
            checks["alone"], _ = pulse_sink_share(server)
            recorder = MonitorRecording(server, RATE, CHANNELS, RECORDER_MSEC,
                                        recorder_env(server))
            time.sleep(1.0)
            checks["recording"], to_speaker = pulse_sink_share(server)
        log_from = os.path.getsize(server.log_path)
        faults_from = page_faults(program.pid)
        if bystander:
            watcher = Bystander(build)
        cpu_from = cpu_times()
        for i in range(hits):
            pad = PADS[i % 2]
            program.drain()
            keys.append((time.monotonic_ns() / 1e9, pad))
            program.write(b"%d" % pad)
            time.sleep(1.5 + random.random() * 0.2)
        checks["load"] = load_average()  # at the last key, before any load stops
        checks["faults"] = real_time_faults_text(faults_from, page_faults(program.pid))
        if watcher is not None:
            watched, watcher = watcher.stop(), None
        busy_to, all_to = cpu_times()
        checks["machine"] = "%.0f %%" % (100 * (busy_to - cpu_from[0]) / (all_to - cpu_from[1]))
        threads = [("program", program.pid)]
        if pipewire:
            threads.append(("recorder", recorder.pid))
        checks["scheduling"] = "; ".join(scheduling_text(label, pid)
                                         for label, pid in threads + server_daemons(server))
        # The server's log while the keys were struck, read before the server stops.
        with open(server.log_path, "rb") as f:
            f.seek(log_from)
            log_lines = f.read().decode(errors="replace").splitlines()
        if profile is not None:
            errors = errors_text(profile.stop())
            profile = None
        time.sleep(0.5)
        # The recording ends while the program still plays, so that all it shows of the
        # graph is the program's.
        if pipewire:
            samples, dates, recording = recorder.stop()
            checks["recorder"] = recording["summary"]
            after_loss = recording["after loss"]
        else:
            samples, dates = recorder.stop()
            checks["recorder"] = "parec --latency-msec=%d" % RECORDER_MSEC
        recorder = None
        program.write(b"q")
        program.read_for(1.0)  # the closing frames, so the program never waits to write
        program.wait()
    finally:
        if watcher is not None:
            watcher.stop()
        if profile is not None:
            profile.stop()
        if recorder is not None:
            recorder.stop()
        if program is not None:
            program.stop()

    frame_count = len(samples) // CHANNELS
    latencies = []
    gaps = unheard = damaged = misdated = 0
    ratios = []
    gap_runs = []  # (frames, first frame after the onset) of each hit's longest silent run
    unheard_at = []  # when each hit not heard within 200 ms came after all
    for key, pad in keys:
        first = dates.first_at_or_after(key)
        onset = None
        if first is not None:
            onset = next((frame for frame in range(first, min(frame_count, first + RATE // 5))
                          if abs(samples[frame * CHANNELS]) >= ONSET), None)
        if onset is None:
            unheard += 1
            if first is not None:
                # When it came after all, if before the next key.
                later = next((frame for frame in range(first, min(frame_count, first + RATE))
                              if abs(samples[frame * CHANNELS]) >= ONSET), None)
                unheard_at.append("%.1f ms" % ((dates.of(later) - key) * 1000)
                                  if later is not None else "never")
            continue
        latencies.append((dates.of(onset) - key) * 1000)
        misdated += any(first <= onset < end for first, end in after_loss)
        run = longest = longest_at = 0
        for frame in range(onset, min(frame_count, onset + RATE // 5)):
            silent = all(samples[frame * CHANNELS + c] == 0.0 for c in range(CHANNELS))
            run = run + 1 if silent else 0
            if run > longest:
                longest, longest_at = run, frame - run + 1 - onset
        if longest >= 16:
            gap_runs.append((longest, longest_at))
        peak, length = clips[pad]
        heard = samples[onset * CHANNELS:min(frame_count, onset + length) * CHANNELS]
        ratio = max(abs(max(heard)), abs(min(heard))) / peak
        ratios.append(ratio)
        gaps += longest >= 16
        damaged += longest >= 16 or ratio < LOW_PEAK
    if pipewire:
        checks["recorder"] += "; %d hits heard in a buffer after a lost cycle" % misdated
    rewinds = [line for line in log_lines if "Requesting rewind" in line]
    if not pipewire:
        underruns = [line for line in log_lines
                     if re.search(r"(Actual|Implicit) underrun of|Found underrun", line)]
        errors = "%d" % len(underruns)
    cpu, voluntary, involuntary = (b - a for a, b in zip(before, after))
    median = statistics.median(latencies) if latencies else float("nan")
    return {
        "median": median,
        "p90": percentile(latencies, 0.9),
        "spread": percentile(latencies, 0.9) - percentile(latencies, 0.1),
        "stdev": statistics.stdev(latencies) if len(latencies) > 1 else float("nan"),
        "late": sum(latency > median + LATE_MS for latency in latencies),
        "speaker_median": median + to_speaker,
        "speaker_p90": percentile(latencies, 0.9) + to_speaker,
        "checks": checks,
        "gaps": gaps,
        "unheard": unheard,
        "damaged": damaged,
        "lowest_ratio": min(ratios) if ratios else float("nan"),
        "xruns": errors,
        "rewinds": len(rewinds) if not pipewire else None,
        "gap_runs": gap_runs,
        "unheard_at": unheard_at,
        "late_cycles": late_cycle_lines(log_lines) if pipewire else None,
        "own_late_at": late_cycle_times(log_lines, "thwack") if pipewire else [],
        "bystander": watched,
        "keys": (keys[0][0], keys[-1][0]) if keys else (0, 0),
        "rewind_reasons": collections.Counter(
            re.sub(r"^\([^)]*\)\s*", "", line) for line in rewinds),
        "idle_cpu": 100 * cpu / idle_seconds,
        "wakeups": voluntary / idle_seconds,
        "switches": (voluntary + involuntary) / idle_seconds,
    }


def percentile(values, fraction):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[int(round(fraction * (len(ordered) - 1)))]


def cpu_times():
    """(busy, all) jiffies of every core together, from /proc/stat."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    idle = fields[3] + fields[4]  # idle and iowait
    return sum(fields) - idle, sum(fields)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def tool_version(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True).stdout
    except OSError:
        return "absent"
    return " ".join(out.split())


def who_runs():
    """Who runs this, and what lets them ask for real-time scheduling: RLIMIT_RTPRIO, or
    CAP_SYS_NICE, which passes over that limit (root has it)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_RTPRIO)

    def limit(value):
        return "unlimited" if value == resource.RLIM_INFINITY else str(value)

    with open("/proc/self/status") as f:
        effective = next(int(line.split()[1], 16) for line in f if line.startswith("CapEff:"))
    return "%s (uid %d), RLIMIT_RTPRIO %s:%s, %s CAP_SYS_NICE" % (
        pwd.getpwuid(os.getuid()).pw_name, os.getuid(), limit(soft), limit(hard),
        "with" if effective & (1 << CAP_SYS_NICE) else "without")


def stop_on_terminate(signal_number, _frame):
    sys.exit(128 + signal_number)


def main():
    # SIGINT and SIGTERM end it through every `finally`: the servers, the program, the
    # recorders and the load stopped, even when started in the background.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, stop_on_terminate)
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"))
    parser.add_argument("--hits", type=int, default=60)
    parser.add_argument("--idle-seconds", type=float, default=IDLE_SECONDS)
    parser.add_argument("--servers", default="pulseaudio,pipewire")
    parser.add_argument("--modes", default=DEFAULT_MODES,
                        help="native, native-N (PIPEWIRE_LATENCY=N/48000), pipewire-pulse, "
                        "pulseaudio")
    parser.add_argument("--loads", default=",".join(LOADS))
    parser.add_argument("--ways", default="placed")
    parser.add_argument("--busy-workers", type=int, default=None,
                        help="stress-ng's --cpu when busy (twice the cores by default)")
    parser.add_argument("--bystander", action="store_true",
                        help="run bench/audio/wake_lateness beside the program on PipeWire "
                        "while the keys are struck")
    parser.add_argument("--clips", default=None,
                        help="a file keeping the clips' peaks as played: read when it is "
                        "there, otherwise measured and written (a root without PulseAudio)")
    parser.add_argument("--latency-msec", default="",
                        help="PULSE_LATENCY_MSEC values to run as well; empty for none")
    args = parser.parse_args()
    ways = [way for way in args.ways.split(",") if way]
    for way in ways:
        if way not in WAYS:
            parser.error("unknown way %r (appended or placed)" % way)
    loads = [load for load in args.loads.split(",") if load]
    for load in loads:
        if load not in LOADS:
            parser.error("unknown load %r (quiet or busy)" % load)
    servers = args.servers.split(",")
    try:
        modes = [Mode(name) for name in args.modes.split(",") if name]
    except ValueError as error:
        parser.error("unknown mode %r (native, native-N, pipewire-pulse or pulseaudio)"
                     % str(error))
    modes = [mode for mode in modes if mode.kind in servers]
    if shutil.which("parec") is None:
        parser.error("no parec")
    if "busy" in loads and shutil.which("stress-ng") is None:
        parser.error("no stress-ng")
    if args.clips and os.path.exists(args.clips):
        with open(args.clips) as f:
            clips = {int(pad): tuple(v) for pad, v in json.load(f).items()}
    else:
        clips = played_clips(args.build)
        if args.clips:
            with open(args.clips, "w") as f:
                json.dump(clips, f)
    runs = [None] + [int(v) for v in args.latency_msec.split(",") if v]
    load_averages = [("start", load_average())]
    rows = []
    print("| server | mode | way | load | at the monitor: median, p90 | at the speaker: median, "
          "p90 | std. deviation | spread (p90 − p10) | late hits | hits with gaps | not heard "
          "| damaged hits (lowest peak) | xruns | rewinds requested | idle CPU "
          "| idle wakeups/s (all switches) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for mode in modes:
        for latency_msec in runs if not mode.native else [None]:
            label = mode.name + (", PULSE_LATENCY_MSEC=%d" % latency_msec if latency_msec else "")
            for way in ways:
                for load in loads:
                    binary = os.path.join(args.build, WAYS[way])
                    name, r = measure(args.build, binary, mode, load, latency_msec, args.hits,
                                      args.idle_seconds, clips, args.busy_workers,
                                      args.bystander)
                    load_averages.append(("%s %s %s" % (label, way, load), r["checks"]["load"]))
                    rows.append((name, label, way, load, r))
                    print("| %s | %s | %s | %s | %.1f, %.1f ms | %.1f, %.1f ms | %.2f ms "
                          "| %.2f ms | %d | %d of %d | %d | %d (%.2f) | %s | %s | %.2f %% "
                          "| %.0f (%.0f) |"
                          % (name, label, way, load, r["median"], r["p90"],
                             r["speaker_median"], r["speaker_p90"], r["stdev"], r["spread"],
                             r["late"], r["gaps"], args.hits, r["unheard"], r["damaged"],
                             r["lowest_ratio"], r["xruns"],
                             "—" if r["rewinds"] is None else r["rewinds"], r["idle_cpu"],
                             r["wakeups"], r["switches"]), flush=True)
                    if r["gap_runs"]:
                        print("  %s %s %s: longest silent run (frames @ frames after the "
                              "onset): %s" % (label, way, load, ", ".join(
                                  "%d @ %d" % run for run in r["gap_runs"])), file=sys.stderr)
                    if r["unheard_at"]:
                        print("  %s %s %s: not heard within 200 ms, heard after: %s"
                              % (label, way, load, ", ".join(r["unheard_at"])), file=sys.stderr)
                    for reason, count in sorted(r["rewind_reasons"].items()):
                        print("  %s %s %s: %d x %s" % (label, way, load, count, reason),
                              file=sys.stderr)
    print()
    print("| server | mode | way | load | stream | its node.latency | the graph's quantum or the "
          "sink's share, alone | while recording | recorder | scheduling | cores busy |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for name, label, way, load, r in rows:
        c = r["checks"]
        print("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |"
              % (name, label, way, load, c["stream"], c["node.latency"], c["alone"],
                 c["recording"], c["recorder"], c["scheduling"], c["machine"]))
    print()
    print("| server | mode | way | load | cycles (missed) | largest delay, cycle start to "
          "callback | largest callback | largest interval between callbacks | late cycles "
          "PipeWire's log pins on the program's node | on others | its real-time threads' page "
          "faults while the keys were struck (since they started) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for name, label, way, load, r in rows:
        c, late = r["cycles"], r["late_cycles"]
        if late is None:
            continue
        own = late.pop("thwack", 0)
        others = ", ".join("%s %d" % item for item in sorted(late.items())) or "0"
        if not c:
            print("| %s | %s | %s | %s | — | — | — | — | %d | %s | %s |"
                  % (name, label, way, load, own, others, r["checks"]["faults"]))
            continue
        print("| %s | %s | %s | %s | %d (%d) | %.3f ms | %.3f ms | %.3f ms | %d | %s | %s |"
              % (name, label, way, load, c["cycles"], c["missed"], c["entry_max_ns"] / 1e6,
                 c["callback_max_ns"] / 1e6, c["interval_max_ns"] / 1e6, own, others,
                 r["checks"]["faults"]))
    print()
    print("Recorders: parec --latency-msec=%d on PulseAudio; pipewire_monitor_recorder at "
          "node.latency %s on PipeWire. Clips' peaks as played: %s."
          % (RECORDER_MSEC, RECORDER_LATENCY,
             ", ".join("pad %d %.4f over %d frames" % (pad, peak, frames)
                       for pad, (peak, frames) in sorted(clips.items()))))
    print("Busy: stress-ng --cpu %d. Run as %s on %d cores. Tools: %s; %s; %s."
          % (args.busy_workers or 2 * os.cpu_count(), who_runs(), os.cpu_count(),
             tool_version(["pulseaudio", "--version"]),
             tool_version(["pipewire", "--version"]), tool_version(["stress-ng", "--version"])))
    print("Load average (1, 5, 15 min), at the start and at each row's last key: %s."
          % "; ".join("%s %s" % (when, load) for when, load in load_averages))


if __name__ == "__main__":
    main()
