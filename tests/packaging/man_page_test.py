"""thwack(6): the manual page renders through man-db and groff without a warning, fits an
80-column terminal, has the sections a manual page has, and quotes the program's own texts."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from listing import LISTING
from pad_program import NOTICE

SOURCE_DIR = os.environ["THWACK_SOURCE_DIR"]
PAGE = os.path.join(SOURCE_DIR, "doc", "thwack.6")

WIDTH = 80
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "KEYS", "OPTIONS", "ENVIRONMENT", "EXIT STATUS",
            "DIAGNOSTICS", "EXAMPLES", "SEE ALSO"]


def render(path, warnings="w"):
    """man's text for the page, and what groff said on standard error."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH=str(WIDTH), MANPAGER="cat", PAGER="cat")
    env.pop("MAN_KEEP_FORMATTING", None)
    result = subprocess.run(["man", "--warnings=" + warnings, "-l", path], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, check=False)
    return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


def program_source():
    texts = []
    for folder, _, files in os.walk(os.path.join(SOURCE_DIR, "src")):
        for name in files:
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                texts.append(f.read())
    return "\n".join(texts)


def roff_text(page):
    """The page's words without roff's escapes, for comparing with the program's texts."""
    text = page.replace("\\-", "-").replace("\\&", "").replace("\\|", "").replace("\\%", "")
    return text


class Rendering(unittest.TestCase):
    def test_man_renders_it_without_a_word_on_standard_error(self):
        for warnings in ("mac", "w"):  # man's own default, and every warning groff has
            with self.subTest(warnings=warnings):
                status, _, errors = render(PAGE, warnings)
                self.assertEqual(errors, "")
                self.assertEqual(status, 0)

    def test_a_broken_page_would_be_noticed(self):
        # The check above is only worth something if man reports a fault on standard error.
        broken = os.path.join(os.environ.get("TMPDIR", "/tmp"), "thwack-broken-%d.6" % os.getpid())
        with open(PAGE, encoding="utf-8") as f:
            page = f.read()
        with open(broken, "w", encoding="utf-8") as f:
            f.write(page.replace(".SH KEYS\n", ".SH KEYS\n.XY not a macro\n"))
        try:
            _, _, errors = render(broken)
        finally:
            os.remove(broken)
        self.assertIn("warning", errors)

    def test_every_line_fits_the_terminal_and_the_sections_come_in_order(self):
        _, text, _ = render(PAGE)
        lines = text.splitlines()
        self.assertEqual([line for line in lines if len(line) > WIDTH], [])
        headings = [line for line in lines if re.fullmatch(r"[A-Z][A-Z ]+", line)]
        self.assertEqual(headings, SECTIONS)
        self.assertRegex(lines[0], r"^THWACK\(6\) +Games Manual +THWACK\(6\)$")


class AgreesWithTheProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(PAGE, encoding="utf-8") as f:
            cls.page = roff_text(f.read())
        cls.source = program_source()

    def test_the_diagnostic_prefixes_are_the_programs(self):
        for prefix in ("Error: ", "audio stream error: ", "error getting list of output devices: "):
            with self.subTest(prefix=prefix):
                self.assertIn('"%s' % prefix, self.source)
                self.assertIn(".BI \"%s\" text" % prefix, self.page)

    def test_the_closing_notice_is_quoted_whole(self):
        example = re.search(r"\.EX\n(dropping sound output.*?)\.EE\n", self.page, re.S)
        self.assertIsNotNone(example, "the closing notice is not shown as an example")
        self.assertEqual(example.group(1).replace("\n", " ").strip() + "\n", NOTICE.decode())

    def test_the_listing_example_shows_the_real_first_and_last_lines(self):
        example = re.search(r"\$ thwack --check\n(.*?)\.EE\n", self.page, re.S).group(1).splitlines()
        listing = LISTING.decode().splitlines()
        self.assertEqual(example, [listing[0], "...", listing[-1]])

    def test_the_environment_it_names_is_what_the_program_or_its_sound_libraries_read(self):
        for name in ("NO_COLOR", "TERM", "THWACK_CYCLE_FIGURES"):
            with self.subTest(name=name):
                self.assertIn('"%s"' % name, self.source)
                self.assertIn(".B %s\n" % name, self.page)
        for name in ("PULSE_SERVER", "PULSE_LATENCY_MSEC"):
            with self.subTest(name=name):
                self.assertIn(".B %s\nRead by libpulse" % name, self.page)
        for name in ("PIPEWIRE_REMOTE", "PIPEWIRE_LATENCY"):
            with self.subTest(name=name):
                self.assertIn(".B %s\nRead by libpipewire" % name, self.page)

    def test_the_tmux_line_it_gives_shortens_the_escape_wait(self):
        # The line as the page and the README print it, read by a private tmux server the
        # way ~/.tmux.conf is read: tmux then waits 10 ms after Esc instead of 500.
        line = re.search(r"\.EX\n(set -sg escape-time 10)\n\.EE\n", self.page).group(1)
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            self.assertIn("```\n%s\n```\n" % line, f.read())
        work = tempfile.mkdtemp(prefix="thwack-tmux-")
        self.addCleanup(shutil.rmtree, work, True)
        conf = os.path.join(work, "tmux.conf")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(line + "\n")
        socket = os.path.join(work, "socket")
        for config, expected in ((os.devnull, "500"), (conf, "10")):
            with self.subTest(config=config):
                # The server ends by itself with the command: it has no session to keep.
                result = subprocess.run(
                    ["tmux", "-S", socket, "-f", config, "start-server", ";",
                     "show-options", "-sv", "escape-time"],
                    stdin=subprocess.DEVNULL, capture_output=True, timeout=30, check=False)
                self.assertEqual((result.stdout.decode().strip(), result.returncode), (expected, 0),
                                 result.stderr)

    def test_the_page_names_the_version_of_the_build(self):
        version = re.escape(os.environ["THWACK_VERSION"])
        self.assertRegex(self.page, r'\n\.TH THWACK 6 \S+ "thwack %s" ' % version)

    def test_the_one_option_is_the_one_the_program_knows(self):
        self.assertIn('== "--check"', self.source)
        self.assertEqual(re.findall(r"^\.TP\n\.B (-\S*)", self.page, re.M), ["--check"])


if __name__ == "__main__":
    unittest.main()
