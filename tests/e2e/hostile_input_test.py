"""The real program in a pseudo-terminal, fed what a careless or hostile terminal may send:
megabytes of noise, a huge paste, every key sequence of a common terminal, broken UTF-8 and
a storm of resizes. It must keep answering, keep its memory small, say nothing on standard
error but its closing notice, and quit on "q" with the terminal given back."""

import os
import random
import select
import signal
import threading
import time
import unittest

from frames import FRAME_END, RESTORE, frame
from pad_program import BACKSPACE, NOTICE, WithSoundServer, is_cooked, memory_kb

MEGABYTE = 1 << 20
# Peak resident memory allowed after any of these inputs.
MEMORY_LIMIT_KB = 40 * 1024
# Every hit is a voice that plays to its end, none dropped, so a paste of digits briefly
# holds a voice for each of them (about 150 bytes apiece): a million digits take more.
PASTE_OF_DIGITS_MEMORY_LIMIT_KB = 256 * 1024
# Bytes that quit on their own or start an escape sequence that may: q, Esc, Ctrl+C, Ctrl+Q.
QUIT_BYTES = b"q\x1b\x03\x11"


def random_bytes_without_quit(size, seed):
    generator = random.Random(seed)
    noise = generator.randbytes(size * 2)
    return noise.translate(None, QUIT_BYTES)[:size]


def xterm_key_table():
    """What xterm sends for the arrows, Home/End, Insert/Delete, PgUp/PgDn and F1-F12, alone
    and with each combination of Shift, Alt and Ctrl."""
    letters = "ABCDHF"  # up, down, right, left, home, end
    numbered = [2, 3, 5, 6, 15, 17, 18, 19, 20, 21, 23, 24]  # insert ... F12
    sequences = []
    for letter in letters:
        sequences.append(b"\x1b[" + letter.encode())
        sequences.append(b"\x1bO" + letter.encode())
    for letter in "PQRS":  # F1-F4
        sequences.append(b"\x1bO" + letter.encode())
    for number in numbered:
        sequences.append(b"\x1b[%d~" % number)
    for modifier in range(2, 9):
        for letter in letters + "PQRS":
            sequences.append(b"\x1b[1;%d%s" % (modifier, letter.encode()))
        for number in numbered:
            sequences.append(b"\x1b[%d;%d~" % (number, modifier))
    return sequences


def invalid_utf8():
    return [
        b"\x80", b"\xbf", b"\xc0\xaf", b"\xc1\xbf", b"\xe0\x80\xaf", b"\xed\xa0\x80",
        b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\xf8\x88\x80\x80\x80", b"\xfe", b"\xff",
        b"\xc3", b"\xe2\x82", b"\xf0\x9f\xa5", b"\xc3\x31", b"\xe2\x82\x32", b"\xf0\x9f\xa5\x33",
    ]


class HostileInput(WithSoundServer):
    def pour(self, program, data, chunk=4096):
        """Writes `data` to the terminal while reading (and dropping) what the program draws,
        so that neither side blocks the other."""
        failure = []

        def writer():
            try:
                for at in range(0, len(data), chunk):
                    os.write(program.master, data[at:at + chunk])
            except OSError as error:
                failure.append(error)

        thread = threading.Thread(target=writer, daemon=True)
        thread.start()
        # Only a program that has stopped reading trips this: on a busy machine a megabyte of
        # hits (each one a voice and a frame) takes tens of seconds.
        deadline = time.monotonic() + 300
        while thread.is_alive():
            if time.monotonic() >= deadline:
                program.report_if_running("the program, taking no more input")
                self.fail("the program stopped taking input")
            self.discard_output(program, 0.05)
        thread.join()
        self.assertEqual(failure, [])
        self.assertIsNone(program.proc.poll(), "the program ended on its own")

    def discard_output(self, program, seconds):
        """Reads the terminal for `seconds`, dropping what comes: True if anything came."""
        came = False
        deadline = time.monotonic() + seconds
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return came
            if select.select([program.master], [], [], remaining)[0]:
                came = bool(os.read(program.master, MEGABYTE)) or came

    def settle(self, program):
        """Waits until the program has drawn everything it was asked to."""
        deadline = time.monotonic() + 20
        while self.discard_output(program, 0.3):
            if time.monotonic() >= deadline:
                program.report_if_running("the program, drawing on and on")
                self.fail("the program never fell quiet")
        program.seen = len(program.output)

    def still_answers_then_quits(self, program, memory_limit_kb=MEMORY_LIMIT_KB):
        self.settle(program)
        program.write(BACKSPACE)
        program.read_until(frame("miss"))
        self.assertLess(memory_kb(program.pid, "VmHWM"), memory_limit_kb)
        program.write(b"q")
        program.read_until(RESTORE)
        self.assertEqual(program.wait(), 0)
        self.assertTrue(is_cooked(program.local_modes()))
        self.assertEqual(bytes(program.stderr), NOTICE)

    def test_a_megabyte_of_random_bytes(self):
        program = self.start_idle()
        self.pour(program, random_bytes_without_quit(MEGABYTE, seed=1))
        self.still_answers_then_quits(program)

    def test_a_megabyte_paste_of_digits(self):
        program = self.start_idle()
        digits = random.Random(2).choices(b"12345678", k=MEGABYTE)
        self.pour(program, bytes(digits))
        self.still_answers_then_quits(program, PASTE_OF_DIGITS_MEMORY_LIMIT_KB)

    def test_a_megabyte_paste_of_text(self):
        program = self.start_idle()
        self.pour(program, b"a lazy brown dog jumps over the fox\r" * (MEGABYTE // 36))
        self.still_answers_then_quits(program)

    def test_every_key_sequence_of_an_xterm_with_every_modifier(self):
        program = self.start_idle()
        table = xterm_key_table()
        # Each key alone, then the whole table many times over in one stream.
        for sequence in table:
            program.write(sequence)
        self.pour(program, b"".join(table) * 200)
        self.still_answers_then_quits(program)

    def test_invalid_utf8_between_digits(self):
        program = self.start_idle()
        pieces = invalid_utf8()
        stream = b"".join(piece + b"%d" % (n % 8 + 1) for n, piece in enumerate(pieces))
        self.pour(program, stream * 2000)
        self.still_answers_then_quits(program)

    def test_a_storm_of_resizes(self):
        program = self.start_idle()
        sizes = random.Random(3).choices(
            [(1, 1), (2, 1), (10, 3), (41, 9), (80, 24), (120, 40), (300, 100), (500, 200)], k=500
        )
        for columns, rows in sizes:
            program.resize(columns, rows)
            os.kill(program.pid, signal.SIGWINCH)
            program.write(b"5")
            self.discard_output(program, 0.0)
        program.resize(80, 24)
        self.settle(program)
        # The last size wins.
        program.write(BACKSPACE)
        self.assertEqual(program.read_until(FRAME_END), frame("miss"))
        self.still_answers_then_quits(program)


if __name__ == "__main__":
    unittest.main()
