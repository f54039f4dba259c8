"""tools/screenshot: run against the real program with a private sound server, it draws
exactly the screen of the sixth hit in a row, and its drawing fills block cells edge to edge
in the terminal's colours."""

import importlib.machinery
import os
import shutil
import subprocess
import tempfile
import types
import unittest

import pyte
from PIL import Image, ImageChops

import overrun
from frames import ENTER, RAMP, frame

SOURCE_DIR = os.environ["THWACK_SOURCE_DIR"]
BIN = os.environ["THWACK_BIN"]
TOOL = os.path.join(SOURCE_DIR, "tools", "screenshot")


def load_tool():
    """tools/screenshot as a module: the script has no .py name to import it by."""
    loader = importlib.machinery.SourceFileLoader("screenshot_tool", TOOL)
    module = types.ModuleType(loader.name)
    module.__file__ = TOOL
    loader.exec_module(module)
    return module


tool = load_tool()


def drawn(screen_bytes, path):
    screen = pyte.Screen(tool.COLUMNS, tool.ROWS)
    pyte.ByteStream(screen).feed(screen_bytes)
    tool.draw(screen, path)
    return Image.open(path).convert("RGBA")


class Screenshot(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="thwack-screenshot-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_the_picture_is_the_screen_of_the_sixth_hit(self):
        out = os.path.join(self.dir, "shot.png")
        result = overrun.run([os.path.join(SOURCE_DIR, "scripts", "with-sound-server"), TOOL, BIN, out],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, check=False)
        self.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))
        last_key = tool.KEYS[-1] - ord("1")
        expected = drawn(ENTER + frame("hit", 80, 24, pad=last_key, combo=len(tool.KEYS)),
                         os.path.join(self.dir, "expected.png"))
        shot = Image.open(out).convert("RGBA")
        self.assertEqual(shot.size, expected.size)
        self.assertIsNone(ImageChops.difference(shot, expected).getbbox(), "the picture differs")

    def test_block_cells_are_filled_whole_in_the_ramp_color(self):
        combo = 3
        image = drawn(frame("hit", 80, 24, pad=0, combo=combo), os.path.join(self.dir, "three.png"))
        font_cell = tool.ImageFont.truetype(tool.FONT, tool.FONT_SIZE)
        ascent, descent = font_cell.getmetrics()
        cell_w, cell_h = round(font_cell.getlength("M")), ascent + descent
        color = RAMP[combo - 1] + (255,)
        # Digit 1 is "  #  " on its first row: columns 39 and 40 of row 9 are one block.
        left, top = tool.PADDING + 39 * cell_w, tool.TITLE_HEIGHT + tool.PADDING + 9 * cell_h
        block = image.crop((left, top, left + 2 * cell_w, top + cell_h))
        self.assertEqual(block.getcolors(), [(2 * cell_w * cell_h, color)])
        # The cells beside it are the terminal's background.
        blank = image.crop((left - 2 * cell_w, top, left, top + cell_h))
        self.assertEqual(blank.getcolors(), [(2 * cell_w * cell_h, tool.BACKGROUND + (255,))])


if __name__ == "__main__":
    unittest.main()
