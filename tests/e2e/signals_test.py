"""Signals that reach the real program while it has the terminal: the ones that end it give
the terminal back first and end it by that same signal; a stop and a continue leave it
playing as before."""

import os
import signal
import termios
import time
import unittest

from frames import FRAME_END, RESTORE, frame
from pad_program import NOTICE, WithSoundServer, fresh_terminal_attributes, stat_fields


def process_state(pid):
    return stat_fields(pid)[0]


def wait_for_state(pid, wanted, timeout=5.0):
    deadline = time.monotonic() + timeout
    while process_state(pid) != wanted:
        if time.monotonic() > deadline:
            raise AssertionError("process %d never reached state %s" % (pid, wanted))
        time.sleep(0.01)


class Signals(WithSoundServer):
    def terminal_attributes(self, program):
        return termios.tcgetattr(program.master)

    def test_term_hangup_and_interrupt_give_the_terminal_back_and_end_by_that_signal(self):
        fresh = fresh_terminal_attributes()
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signal_number.name):
                program = self.start_idle()
                program.write(b"3")
                self.assertEqual(program.read_until(FRAME_END), frame("hit", pad=2, combo=1))
                self.assertNotEqual(self.terminal_attributes(program), fresh)
                os.kill(program.pid, signal_number)
                self.assertEqual(program.read_until(RESTORE), RESTORE)
                self.assertEqual(program.wait(), -signal_number)
                self.assertEqual(self.terminal_attributes(program), fresh)
                self.assertEqual(program.read_for(0.1), b"")
                self.assertEqual(bytes(program.stderr), b"")

    def test_a_stop_and_continue_leave_the_program_playing(self):
        # A stop from the keyboard's suspend signal, and one that cannot be caught or ignored.
        for signal_number in (signal.SIGTSTP, signal.SIGSTOP):
            with self.subTest(signal=signal_number.name):
                program = self.start_idle()
                os.kill(program.pid, signal_number)
                if signal_number == signal.SIGSTOP:
                    wait_for_state(program.pid, "T")
                    # Keys typed while it is stopped wait for it.
                    program.write(b"6")
                    self.assertEqual(program.read_for(0.3), b"")
                else:
                    time.sleep(0.2)
                    program.write(b"6")
                os.kill(program.pid, signal.SIGCONT)
                self.assertEqual(program.read_until(FRAME_END), frame("hit", pad=5, combo=1))
                program.write(b"q")
                self.assertEqual(program.read_until(RESTORE), RESTORE)
                self.assertEqual(program.wait(), 0)
                self.assertEqual(self.terminal_attributes(program), fresh_terminal_attributes())
                self.assertEqual(bytes(program.stderr), NOTICE)


if __name__ == "__main__":
    unittest.main()
