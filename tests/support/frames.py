"""The exact bytes the program writes to a terminal that takes escape sequences."""

ENTER = b"\x1b[?1049h\x1b[?25l"
RESTORE = b"\x1b[?25h\x1b[?1049l"

HELP_TEXT = "1-8   \u00b7   backspace = miss   \u00b7   q to quit"

DIGITS = [
    ["  #  ", " ##  ", "  #  ", "  #  ", " ### "],
    ["#### ", "    #", " ### ", "#    ", "#####"],
    ["#### ", "    #", " ### ", "    #", "#### "],
    ["#   #", "#   #", "#####", "    #", "    #"],
    ["#####", "#    ", "#### ", "    #", "#### "],
    [" ### ", "#    ", "#### ", "#   #", " ### "],
    ["#####", "    #", "   # ", "  #  ", "  #  "],
    [" ### ", "#   #", " ### ", "#   #", " ### "],
]
CROSS = ["#   #", " # # ", "  #  ", " # # ", "#   #"]

# The hit colour for combos 1 to 8 (and above).
RAMP = [
    (90, 230, 255),
    (113, 208, 249),
    (137, 187, 243),
    (160, 165, 237),
    (184, 144, 232),
    (207, 122, 226),
    (231, 101, 220),
    (255, 80, 215),
]
MISS_COLOR = (255, 70, 70)


def expand(row):
    return "".join("\u2588\u2588" if c == "#" else "  " for c in row)


def frame(kind, columns=80, rows=24, pad=0, combo=1):
    """kind is "idle", "hit" or "miss"."""
    out = "\x1b[2J"
    if kind != "idle":
        if kind == "hit":
            glyph, color, shown = DIGITS[pad], RAMP[min(max(combo, 1), 8) - 1], combo
        else:
            glyph, color, shown = CROSS, MISS_COLOR, 0
        left = max(columns - 10, 0) // 2
        top = max(rows - 5, 0) // 2
        out += "\x1b[38;2;%d;%d;%dm" % color
        for k, row in enumerate(glyph):
            out += "\x1b[%d;%dH" % (top + k + 1, left + 1) + expand(row)
        if shown > 1:
            text = "x%d" % shown
            out += "\x1b[%d;%dH" % (top + 7, max(columns - len(text), 0) // 2 + 1) + text
        out += "\x1b[0m"
    out += "\x1b[38;5;8m"
    out += "\x1b[%d;%dH" % (max(rows - 2, 0) + 1, max(columns - 44, 0) // 2 + 1) + HELP_TEXT
    out += "\x1b[0m"
    return out.encode()


# Every frame ends with the help line and its colour reset.
FRAME_END = (HELP_TEXT + "\x1b[0m").encode()

assert len(frame("hit", pad=4, combo=3)) == 252
assert len(frame("idle")) == 69
