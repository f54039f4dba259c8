"""PipeWire's word that a cycle of its graph ran late: it names the node that had not finished
when the next cycle was due, by its name and id, as 0.3.65 logs it at info level:
  [I][02923.119435] pw.node      | [     impl-node.c: 1058 dump_states()] (thwack-42) client too slow! rate:128/48000 pos:36992 status:triggered
A late cycle excuses damaged sound only when the late node is someone else's: the program's
own node (natively, or its stream through pipewire-pulse, which takes the program's name too)
running late is the program's fault until shown otherwise."""

import re

# The name the program's stream gives its node.
PROGRAM_NODE = "thwack"

# Newer releases add "(N suppressed)" after it; a node's name may hold spaces and dashes.
_LATE = re.compile(r"\((?P<name>[^()]+)-(?P<id>\d+)\) client too slow!")


def late_nodes(lines):
    """(node name, node id, line) for each late cycle among the log's `lines`."""
    found = []
    for line in lines:
        late = _LATE.search(line)
        if late:
            found.append((late.group("name"), int(late.group("id")), line.strip()))
    return found


def own_and_others(lines):
    """The lines of the program's own late cycles, and those of every other node's."""
    late = late_nodes(lines)
    return ([line for name, _, line in late if name == PROGRAM_NODE],
            [line for name, _, line in late if name != PROGRAM_NODE])
