"""The Windows zip: CPack builds it from this tree into a scratch folder; it holds exactly the
program, the README, the licence and the third-party notices in one folder; the program is
stripped, needs no DLL beyond Windows' own and asks for ASLR, high-entropy addresses and NX;
unpacked, it lists its clips under Wine."""

import os
import re
import shutil
import subprocess
import unittest
import zipfile

from listing import LISTING
from package_build import BINARY_DIR, SOURCE_DIR, VERSION, make_package, run

FOLDER = "thwack-%s-windows-x86_64" % VERSION
# Each entry and what it must be: a source file's bytes, or words its licence text holds.
COPIES = {"README.txt": "README.md", "LICENSE.txt": "LICENSE", "THIRD-PARTY.txt": "THIRD-PARTY.md"}
LICENCES = {
    "licenses/gcc-runtime-libraries.txt": ["GCC Runtime Library Exception", "libstdc++"],
    "licenses/mingw-w64-runtime.txt": ["Upstream-Name: mingw-w64", "winpthreads"],
    "licenses/libmpg123-%s-COPYING.txt": ["GNU LESSER GENERAL PUBLIC LICENSE", "Version 2.1"],
}
# What a self-contained exe may import: Windows' own libraries only.
# avrt.dll: the multimedia class scheduler, for the output thread's "Pro Audio" task.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ole32.dll", "shlwapi.dll", "user32.dll", "advapi32.dll",
               "avrt.dll"}


def mpg123_version():
    with open(os.path.join(SOURCE_DIR, "build-windows-deps", "prefix", "lib", "pkgconfig", "libmpg123.pc"),
              encoding="utf-8") as f:
        for line in f:
            if line.startswith("Version:"):
                return line.split(":", 1)[1].strip()
    raise AssertionError("libmpg123.pc names no version")


class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = make_package("ZIP", "thwack-zip-")
        cls.zip = os.path.join(cls.scratch, FOLDER + ".zip")
        cls.unpacked = os.path.join(cls.scratch, "unpacked")
        with zipfile.ZipFile(cls.zip) as archive:
            cls.names = archive.namelist()
            archive.extractall(cls.unpacked)
        cls.folder = os.path.join(cls.unpacked, FOLDER)
        cls.licences = {name.replace("%s", mpg123_version()): words for name, words in LICENCES.items()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, True)

    def read(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def test_the_zip_holds_one_folder_with_exactly_the_program_and_its_papers(self):
        self.assertTrue(os.path.isfile(self.zip))
        files = sorted(name for name in self.names if not name.endswith("/"))
        expected = sorted(FOLDER + "/" + name for name in ["thwack.exe", *COPIES, *self.licences])
        self.assertEqual(files, expected)

    def test_the_papers_are_the_sources_and_the_licence_texts(self):
        for name, source in COPIES.items():
            with self.subTest(name=name):
                with open(os.path.join(SOURCE_DIR, source), "rb") as f:
                    self.assertEqual(self.read(name), f.read())
        for name, words in self.licences.items():
            with self.subTest(name=name):
                text = self.read(name).decode("utf-8")
                for word in words:
                    self.assertIn(word, text)

    def test_the_program_is_stripped_and_imports_only_windows_libraries(self):
        exe = os.path.join(self.folder, "thwack.exe")
        dump = run(["x86_64-w64-mingw32-objdump", "--private-headers", "--section-headers", exe])
        self.assertEqual(dump.returncode, 0, dump.stderr)
        text = dump.stdout.decode()
        self.assertNotIn(".debug_info", text)
        imports = {line.split(":", 1)[1].strip().lower()
                   for line in text.splitlines() if "DLL Name:" in line}
        self.assertTrue(imports)
        self.assertLessEqual(imports, SYSTEM_DLLS)
        # Loaded at a random address anywhere in the 64-bit space, with data never executed.
        flags = re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)\n((?:\t+\S+\n)*)", text, re.M)
        self.assertIsNotNone(flags, "no DllCharacteristics")
        named = set(flags.group(2).split())
        for bit, name in ((0x20, "HIGH_ENTROPY_VA"), (0x40, "DYNAMIC_BASE"), (0x100, "NX_COMPAT")):
            with self.subTest(flag=name):
                self.assertTrue(int(flags.group(1), 16) & bit)
                self.assertIn(name, named)

    def test_the_unpacked_program_lists_its_clips_under_wine(self):
        env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                   PULSE_SERVER="unix:/nonexistent/thwack-zip", PULSE_RUNTIME_PATH="/nonexistent")
        env.setdefault("WINEPREFIX", os.path.join(BINARY_DIR, "wine"))
        result = run(["wine", os.path.join(self.folder, "thwack.exe"), "--check"],
                     stdin=subprocess.DEVNULL, env=env)
        self.assertEqual(result.stdout, LISTING)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)


if __name__ == "__main__":
    unittest.main()
