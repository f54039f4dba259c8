"""PipeWire's word that a cycle of its graph ran late: it names the node that had not finished
when the next cycle was due, by its name and id, as 0.3.65 logs it at info level:
  [I][02923.119435] pw.node      | [     impl-node.c: 1058 dump_states()] (thwack-42) client too slow! rate:128/48000 pos:36992 status:triggered
1.x lists at info level each node of the graph unfinished then; the late one is the node with
nothing left pending (it had all it waited for), and at debug level it is named once more:
  [I][02387.405576] pw.node      | [     impl-node.c: 1394 debug_xrun_graph()] (thwack-47) xrun state:0x7f11d731d008 pending:0/1 s:... status:triggered
  [D][02387.405603] pw.node      | [     impl-node.c: 1363 debug_xrun_target()] (thwack-47) xrun state:0x7f11d731d008 pending:1/1 s:... status:triggered (-1 suppressed)
A late cycle excuses damaged sound only when the late node is someone else's: the program's
own node (natively, or its stream through pipewire-pulse, which takes the program's name too)
running late is the program's fault until shown otherwise."""

import re

# The name the program's stream gives its node.
PROGRAM_NODE = "thwack"

# Newer releases add "(N suppressed)" after it; a node's name may hold spaces and dashes.
_NODE = r"\((?P<name>[^()]+)-(?P<id>\d+)\)"
_LATE = [re.compile(_NODE + r" client too slow!"),
         re.compile(r"debug_xrun_graph\(\)\] " + _NODE + r" xrun state:\S+ pending:0/"),
         re.compile(r"debug_xrun_target\(\)\] " + _NODE + r" xrun state:")]


def late_nodes(lines):
    """(node name, node id, line) for each late cycle among the log's `lines`."""
    found = []
    for line in lines:
        late = next(filter(None, (form.search(line) for form in _LATE)), None)
        if late:
            found.append((late.group("name"), int(late.group("id")), line.strip()))
    return found


def own_and_others(lines):
    """The lines of the program's own late cycles, and those of every other node's."""
    late = late_nodes(lines)
    return ([line for name, _, line in late if name == PROGRAM_NODE],
            [line for name, _, line in late if name != PROGRAM_NODE])
