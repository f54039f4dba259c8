"""What a private PipeWire's graph shows of itself, for the latency benchmark: its cycles
summed up by bench/audio/pipewire_graph_profiler, and the program's stream and the client it
belongs to, from pw-dump."""

import json
import os
import signal
import subprocess


class GraphProfile:
    """The graph's cycles from now until stop(): the quantum of each, the driver's xruns and
    the cycles a node had not finished (together, what pw-top's ERR counts); a node named
    `apart`, a measuring tool's, is left out of the cycles but still counted by name."""

    def __init__(self, server, build, apart=None):
        self._profiler = subprocess.Popen(
            [os.path.join(build, "bench", "audio", "pipewire_graph_profiler")]
            + (["--except", apart] if apart else []),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=server.pipewire_env())

    def stop(self):
        """{"cycles": N, "quanta": {(frames, rate): cycles}, "xruns": N, "unfinished": N,
        "nodes": {name: cycles unfinished}}."""
        self._profiler.send_signal(signal.SIGINT)
        out, errors = self._profiler.communicate(timeout=10)
        if self._profiler.returncode != 0:
            raise RuntimeError("the graph profiler failed: %s" % errors.strip())
        profile = {"quanta": {}, "nodes": {}}
        for line in out.splitlines():
            word, _, rest = line.partition(" ")
            if word == "quantum":
                frames, rate, cycles = (int(v) for v in rest.split())
                profile["quanta"][(frames, rate)] = cycles
            elif word == "node":
                _, unfinished, name = rest.split(" ", 2)
                profile["nodes"][name] = profile["nodes"].get(name, 0) + int(unfinished)
            elif word in ("cycles", "xruns", "unfinished"):
                profile[word] = int(rest)
        return profile


def quanta_text(profile):
    """"128 frames (all 750 cycles)", or each quantum seen with its share of the cycles."""
    quanta = profile["quanta"]
    if not quanta:
        return "no cycles"
    total = sum(quanta.values())
    if len(quanta) == 1:
        (frames, _rate), cycles = next(iter(quanta.items()))
        return "%d frames (all %d cycles)" % (frames, cycles)
    return ", ".join("%d frames in %d of %d cycles" % (frames, cycles, total)
                     for (frames, _rate), cycles in sorted(quanta.items()))


def errors_text(profile):
    """The xruns and the cycles a node had not finished (but the one left apart), with every
    node that had not, by name and count."""
    text = "%d" % (profile["xruns"] + profile["unfinished"])
    late = ["%s %d" % (name, count) for name, count in sorted(profile["nodes"].items()) if count]
    if profile["xruns"] or late:
        text += " (xruns %d; unfinished: %s)" % (profile["xruns"], ", ".join(late) or "none")
    return text


def dump(server):
    return json.loads(subprocess.run(["pw-dump"], env=server.pipewire_env(), capture_output=True,
                                     text=True, check=True).stdout)


def server_version(server):
    """The version the PipeWire daemon answering on its own socket gives for itself."""
    core = next(o for o in dump(server) if o["type"] == "PipeWire:Interface:Core")
    return core["info"]["version"]


def program_stream(server, pid):
    """(whether the program's stream is its own PipeWire client, the words saying why, the
    stream node's node.latency) for the playing stream of process `pid`. A stream node is
    the program's when it or its client names the program's process (application.process.id:
    pipewire-pulse copies it onto the node, a native stream's client carries it); its client's
    pipewire.sec.pid is the process at the other end of the socket: the program itself for a
    native stream, pipewire-pulse for one through the PulseAudio layer."""
    objects = dump(server)
    by_id = {o["id"]: o for o in objects}

    def props(o):
        return (o.get("info") or {}).get("props") or {}

    def client_of(node):
        return props(by_id.get(props(node).get("client.id"), {}))

    streams = [o for o in objects if o["type"] == "PipeWire:Interface:Node"
               and props(o).get("media.class") == "Stream/Output/Audio"
               and pid in (props(o).get("application.process.id"),
                           client_of(o).get("application.process.id"))]
    if not streams:
        return False, "no stream of pid %d" % pid, "?"
    node = props(streams[0])
    client = client_of(streams[0])
    socket_pid = client.get("pipewire.sec.pid")
    api = client.get("client.api")
    words = "client %s: socket pid %s%s" % (node.get("client.id"), socket_pid,
                                            ", client.api %s" % api if api else "")
    native = socket_pid == pid and api != "pipewire-pulse"
    if native:
        return True, "native (%s, the program's)" % words, node.get("node.latency", "unset")
    return False, "not native (%s)" % words, node.get("node.latency", "unset")
