"""The Windows program under Wine: where it is, and the environment Wine runs it in."""

import os

SOURCE_DIR = os.environ.get("THWACK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

BIN = os.environ.get("THWACK_BIN", os.path.join(SOURCE_DIR, "build-windows", "thwack.exe"))

# Wine's console in a terminal reports a window of 80 by 150 cells, whatever the size of
# the terminal around it.
WINE_COLUMNS = 80
WINE_ROWS = 150

# No sound server to find: Wine's audio drivers then have no endpoint at all.
NO_SOUND = {"PULSE_SERVER": "unix:/nonexistent/thwack-wine", "PULSE_RUNTIME_PATH": "/nonexistent"}


def wine_env(extra=None):
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", os.path.join(os.path.dirname(os.path.abspath(BIN)), "wine"))
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    env.update(extra or {})
    return env


def without_wine_lines(stderr):
    """Standard error without the lines Wine's ALSA driver prints on its own account."""
    return b"".join(line for line in stderr.splitlines(keepends=True) if not line.startswith(b"ALSA lib "))


def piped(binary=BIN):
    """The command that runs `binary` under Wine in a terminal, writing through a pipe: Wine's
    console would keep the escape bytes it is handed as text."""
    return ["bash", "-c", 'wine "$0" | cat', binary]
