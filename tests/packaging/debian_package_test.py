"""The Debian package: CPack builds it from this tree into a scratch folder; its control
fields and contents are read with dpkg-deb; it is unpacked into a scratch root (never
installed on this machine) and the unpacked program lists its clips and carries Debian's
hardening (hardening-check); lintian, pedantic, finds no error and no missing protection."""

import gzip
import os
import re
import shutil
import subprocess
import sys
import unittest

from emulation import command
from listing import LISTING
from package_build import BINARY_DIR, SOURCE_DIR, VERSION, make_package, run

# Debian's name for the machine a program is built for, by readelf's name for it.
ARCHITECTURES = {"Advanced Micro Devices X86-64": "amd64", "AArch64": "arm64"}

# Everything the package holds: path, mode, and what it must equal (a source file, the
# gzip of one, or None for the program).
CONTENTS = [
    ("./usr/", "drwxr-xr-x", None),
    ("./usr/bin/", "drwxr-xr-x", None),
    ("./usr/bin/thwack", "-rwxr-xr-x", None),
    ("./usr/share/", "drwxr-xr-x", None),
    ("./usr/share/doc/", "drwxr-xr-x", None),
    ("./usr/share/doc/thwack/", "drwxr-xr-x", None),
    ("./usr/share/doc/thwack/README.md", "-rw-r--r--", "README.md"),
    ("./usr/share/doc/thwack/changelog.gz", "-rw-r--r--", "doc/debian/changelog"),
    ("./usr/share/doc/thwack/copyright", "-rw-r--r--", None),
    ("./usr/share/man/", "drwxr-xr-x", None),
    ("./usr/share/man/man6/", "drwxr-xr-x", None),
    ("./usr/share/man/man6/thwack.6.gz", "-rw-r--r--", "doc/thwack.6"),
]


def read_source(name):
    with open(os.path.join(SOURCE_DIR, name), "rb") as f:
        return f.read()


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = make_package("DEB", "thwack-deb-")
        # The package's architecture is the program's, which a cross build does not share
        # with this machine.
        program = os.path.join(BINARY_DIR, "thwack")
        header = run(["readelf", "--file-header", program]).stdout.decode()
        arch = ARCHITECTURES[re.search(r"^ *Machine: +(.+)$", header, re.M).group(1).strip()]
        cls.name = "thwack_%s_%s.deb" % (VERSION, arch)
        cls.arch = arch
        cls.deb = os.path.join(cls.scratch, cls.name)
        cls.root = os.path.join(cls.scratch, "root")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, True)

    def field(self, name):
        result = run(["dpkg-deb", "--field", self.deb, name])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode().rstrip("\n")

    def unpacked(self):
        if not os.path.isdir(self.root):
            result = run(["dpkg-deb", "-x", self.deb, self.root])
            self.assertEqual(result.returncode, 0, result.stderr)
        return self.root

    def test_the_file_is_named_as_debian_names_packages(self):
        self.assertEqual(sorted(n for n in os.listdir(self.scratch) if n.endswith(".deb")), [self.name])

    def test_control_fields(self):
        for name, expected in (
            ("Package", "thwack"),
            ("Version", VERSION),
            ("Architecture", self.arch),
            ("Section", "sound"),
            ("Priority", "optional"),
            ("Recommends", "libpipewire-0.3-0, libpulse0, pulseaudio | pipewire-pulse, libasound2"),
        ):
            with self.subTest(field=name):
                self.assertEqual(self.field(name), expected)
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")

    def test_depends_comes_from_the_linked_libraries(self):
        depends = [entry.split(" ")[0] for entry in self.field("Depends").split(", ")]
        self.assertIn("libmpg123-0", depends)
        self.assertIn("libc6", depends)
        # The sound libraries are opened at run time, never linked.
        for library in ("libpipewire", "libpulse", "libasound"):
            with self.subTest(library=library):
                self.assertFalse([d for d in depends if d.startswith(library)], depends)

    def test_description_has_a_synopsis_and_a_long_part_that_fits_80_columns(self):
        lines = self.field("Description").split("\n")
        self.assertEqual(lines[0], "finger drumming pad for the terminal")
        self.assertGreaterEqual(len(lines), 3)
        for line in lines[1:]:
            self.assertTrue(line.startswith(" ") and line.strip(), repr(line))
            self.assertLessEqual(len(line), 80, line)

    def test_contents_owners_and_modes(self):
        listing = run(["dpkg-deb", "--contents", self.deb]).stdout.decode().splitlines()
        found = [(line.split()[5], line.split()[0], line.split()[1]) for line in listing]
        self.assertEqual(found, [(path, mode, "root/root") for path, mode, _ in CONTENTS])

    def test_documents_are_the_sources_and_compressed_as_debian_asks(self):
        root = self.unpacked()
        for path, _, source in CONTENTS:
            if source is None:
                continue
            with self.subTest(path=path):
                with open(os.path.join(root, path), "rb") as f:
                    data = f.read()
                if path.endswith(".gz"):
                    # gzip -9n: best compression, no file name and no time stamp inside.
                    self.assertEqual(data[:3], b"\x1f\x8b\x08")
                    self.assertEqual(data[3] & 0x08, 0, "a file name is stored")
                    self.assertEqual(data[4:8], b"\0\0\0\0", "a time stamp is stored")
                    self.assertEqual(data[8], 2, "not compressed with -9")
                    data = gzip.decompress(data)
                self.assertEqual(data, read_source(source))

    def test_copyright_is_machine_readable_and_carries_the_licence(self):
        with open(os.path.join(self.unpacked(), "usr/share/doc/thwack/copyright"), encoding="utf-8") as f:
            stanzas = [s.split("\n") for s in f.read().rstrip("\n").split("\n\n")]
        header, files, licence = stanzas
        self.assertEqual(header[0],
                         "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertIn("Upstream-Name: thwack", header)
        self.assertEqual(files, ["Files: *", "Copyright: 2026 thwack developers", "License: Expat"])
        self.assertEqual(licence[0], "License: Expat")
        text = "\n".join("" if line == " ." else line[1:] for line in licence[1:])
        mit = read_source("LICENSE").decode()
        self.assertTrue(mit.rstrip("\n").endswith(text), "the licence text differs from LICENSE")
        self.assertTrue(text.startswith("Permission is hereby granted"))

    def test_the_unpacked_program_is_stripped_and_lists_the_clips(self):
        program = os.path.join(self.unpacked(), "usr/bin/thwack")
        headers = run(["readelf", "--section-headers", "--wide", program]).stdout.decode()
        sections = re.findall(r"^ +\[ *\d+\] (\S+)", headers, re.M)
        self.assertIn(".text", sections)
        self.assertNotIn(".debug_info", sections)
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".comment", sections)
        env = dict(os.environ, PULSE_SERVER="unix:/nonexistent/thwack-deb",
                   PULSE_RUNTIME_PATH="/nonexistent")
        result = run(command(program, "--check"), stdin=subprocess.DEVNULL, env=env, start_new_session=True)
        self.assertEqual(result.stdout, LISTING)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def test_the_unpacked_program_carries_debians_hardening(self):
        program = os.path.join(self.unpacked(), "usr/bin/thwack")
        # Control flow integrity is not asked for: Debian 12's C start files (crt1.o, crti.o)
        # carry no IBT/SHSTK note, so no program linked here is marked, /bin/ls neither.
        result = run(["hardening-check", "--nocfprotection", program])
        report = result.stdout.decode()
        sys.stderr.write(report)
        self.assertEqual(result.returncode, 0, report)  # its verdict over every check it makes
        verdicts = dict(re.findall(r"^ ([^:]+): (.*)$", report, re.M))
        for check in ("Position Independent Executable", "Stack protected",
                      "Fortify Source functions", "Read-only relocations", "Immediate binding"):
            with self.subTest(check=check):
                self.assertRegex(verdicts.get(check, "missing"), r"^yes\b")

    def test_lintian_reports_no_error_and_no_missing_hardening(self):
        # As root lintian complains about that on standard error and its exit status says
        # little; its verdict is in the tag lines ("E: thwack: tag ..."). Pedantic, with the
        # informational tags, which is where a missing protection or a needless section shows.
        result = run(["lintian", "--no-cfg", "-I", "--pedantic", self.deb])
        tags = [line for line in result.stdout.decode().splitlines() if line[1:3] == ": "]
        sys.stderr.write("".join("lintian: %s\n" % tag for tag in tags))
        self.assertEqual([tag for tag in tags if tag.startswith("E: ")], [])
        names = {tag.split()[2] for tag in tags if len(tag.split()) > 2}
        self.assertEqual(names & {"hardening-no-bindnow", "hardening-no-fortify-functions",
                                  "hardening-no-relro", "hardening-no-pie",
                                  "binary-has-unneeded-section"}, set())


if __name__ == "__main__":
    unittest.main()
