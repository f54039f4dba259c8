"""Which late cycles in PipeWire's log are the program's own, on the lines PipeWire 0.3.65 and 1.4
write (its node is named after it; another client's after that client)."""

import unittest

from late_cycles import late_nodes, own_and_others

OWN = ("[I][02923.119435] pw.node      | [     impl-node.c: 1058 dump_states()] (thwack-42) "
       "client too slow! rate:128/48000 pos:36992 status:triggered")
OTHERS = ("[I][02943.333949] pw.node      | [     impl-node.c: 1058 dump_states()] (pw-cat-41) "
          "client too slow! rate:2048/48000 pos:53248 status:triggered")
# The program's sink is a node too, whose name begins with the program's.
SINK = ("[I][02944.100000] pw.node      | [     impl-node.c: 1058 dump_states()] "
        "(thwack_sink-31) client too slow! rate:1024/48000 pos:8192 status:triggered")
# As PipeWire 1.4 words it, a client of the PulseAudio protocol whose name holds a space.
NEWER = ("[W][00412.500123] pw.node      | [     impl-node.c: 2102 check_states()] "
         "(Media Player-57) client too slow! rate:1024/48000 pos:96256 status:triggered "
         "(0 suppressed)")
# PipeWire 1.4's list of the nodes unfinished at an xrun (info), the late one with nothing
# pending, and its word on the late node itself (debug).
LISTED_LATE = ("[I][02387.405576] pw.node      | [     impl-node.c: 1394 debug_xrun_graph()] "
               "(thwack-47) xrun state:0x7f11d731d008 pending:0/1 s:2387662616510 "
               "a:2387659973237 f:2387660016451 waiting:18446744073706908343 process:43214 "
               "status:triggered")
LISTED_WAITING = ("[I][02387.405580] pw.node      | [     impl-node.c: 1394 debug_xrun_graph()] "
                  "(thwack_sink-30) xrun state:0x7f11d731e008 pending:1/1 s:2387662616510 "
                  "status:triggered")
TARGET = ("[D][02387.405603] pw.node      | [     impl-node.c: 1363 debug_xrun_target()] "
          "(pw-cat-48) xrun state:0x7f11d731d008 pending:1/1 s:2387662616510 "
          "status:triggered (-1 suppressed)")
QUIET = ("[I][02922.001000] pw.context   | [       context.c:  879 pw_context_recalc_graph()] "
         "(thwack-42) graph changed")


class LateCycles(unittest.TestCase):
    def test_each_late_line_names_its_node(self):
        self.assertEqual(late_nodes([QUIET, OWN, OTHERS, SINK, NEWER]),
                         [("thwack", 42, OWN), ("pw-cat", 41, OTHERS), ("thwack_sink", 31, SINK),
                          ("Media Player", 57, NEWER)])

    def test_only_the_programs_own_node_is_its_own(self):
        cases = [
            ("nothing late", [QUIET], [], []),
            ("the program's node", [QUIET, OWN], [OWN], []),
            ("another client's node", [OTHERS], [], [OTHERS]),
            ("the sink", [SINK], [], [SINK]),
            ("a client with a space in its name", [NEWER], [], [NEWER]),
            ("both", [OTHERS, OWN, OTHERS], [OWN], [OTHERS, OTHERS]),
            ("1.x: the program's node listed with nothing pending", [LISTED_LATE, LISTED_WAITING],
             [LISTED_LATE], []),
            ("1.x: another node named at debug level", [TARGET], [], [TARGET]),
        ]
        for name, log, own, others in cases:
            with self.subTest(name):
                self.assertEqual(own_and_others(log), (own, others))


if __name__ == "__main__":
    unittest.main()
