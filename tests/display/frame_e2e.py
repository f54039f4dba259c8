"""Frames as a person sees them: the bytes of a drawn frame fed to a terminal emulator."""

import os
import subprocess
import unittest

import pyte

from emulation import command

PROBE = os.environ["FRAME_PROBE"]
HELP = "1-8   \u00b7   backspace = miss   \u00b7   q to quit"
BLOCK = "\u2588"


def show(columns, rows, *state, env=None):
    """The emulated screen after one frame, drawn over a screen full of old text."""
    frame = subprocess.run(
        command(PROBE, str(columns), str(rows), *map(str, state)),
        check=True,
        capture_output=True,
        env=env if env is not None else {k: v for k, v in os.environ.items() if k != "NO_COLOR"},
    ).stdout
    screen = pyte.Screen(columns, rows)
    stream = pyte.ByteStream(screen)
    stream.feed(("old " * (columns * rows // 4)).encode())
    stream.feed(frame)
    return screen


def cells(pattern):
    return "".join(BLOCK * 2 if c == "#" else "  " for c in pattern)


class FrameOnScreen(unittest.TestCase):
    def test_hit_shows_the_digit_its_color_the_counter_and_the_help_line(self):
        screen = show(80, 24, "hit", 3, 4)
        digit_five = ["#####", "#    ", "#### ", "    #", "#### "]
        for k, row in enumerate(digit_five):
            self.assertEqual(screen.display[9 + k][35:45], cells(row), f"glyph row {k}")
            self.assertEqual(screen.display[9 + k][:35].strip(), "")
        self.assertEqual(screen.buffer[9][35].fg, "89bbf3")
        self.assertEqual(screen.display[15].strip(), "x3")
        self.assertEqual(screen.display[15].index("x3"), 39)
        self.assertEqual(screen.buffer[15][39].fg, "89bbf3")
        self.assertEqual(screen.display[22][18:60], HELP)
        self.assertEqual(screen.display[22].strip(), HELP)
        # Entry 8 of the 256-colour palette, as the emulator names it.
        self.assertEqual(screen.buffer[22][18].fg, "7f7f7f")
        # Everything else was cleared.
        for row in [*range(0, 9), 14, 16, 17, 18, 19, 20, 21, 23]:
            self.assertEqual(screen.display[row].strip(), "", f"row {row}")

    def test_idle_shows_only_the_help_line(self):
        screen = show(80, 24, "idle")
        shown = [row for row, text in enumerate(screen.display) if text.strip()]
        self.assertEqual(shown, [22])
        self.assertEqual(screen.display[22][18:60], HELP)

    def test_miss_shows_the_red_cross_and_no_counter(self):
        screen = show(80, 24, "miss", 7, 0)
        cross = ["#   #", " # # ", "  #  ", " # # ", "#   #"]
        for k, row in enumerate(cross):
            self.assertEqual(screen.display[9 + k][35:45], cells(row))
        self.assertEqual(screen.buffer[9][35].fg, "ff4646")
        self.assertEqual(screen.display[15].strip(), "")

    def test_odd_size_drops_the_remainder(self):
        screen = show(81, 25, "hit", 8, 7)
        self.assertEqual(screen.display[10][35:45], cells(" ### "))
        self.assertEqual(screen.buffer[10][37].fg, "ff50d7")
        self.assertEqual(screen.display[23][18:60], HELP)

    def test_on_a_low_terminal_the_help_line_overwrites_a_glyph_row(self):
        screen = show(80, 6, "hit", 1, 0)
        self.assertEqual(screen.display[0][35:45], cells("  #  "))
        self.assertEqual(screen.display[4], " " * 18 + HELP + " " * 20)

    def test_no_color_leaves_the_default_color(self):
        env = dict(os.environ, NO_COLOR="1")
        screen = show(80, 24, "hit", 3, 4, env=env)
        self.assertEqual(screen.display[9][35:45], BLOCK * 10)
        self.assertEqual(screen.buffer[9][35].fg, "default")
        self.assertEqual(screen.buffer[22][18].fg, "default")


if __name__ == "__main__":
    unittest.main()
