"""`make install` with DESTDIR and PREFIX, as a user or a packager types it: exactly the
program, its manual page and the README (with the copyright and changelog) land under the
prefix inside DESTDIR, and the installed program and manual page work."""

import os
import shutil
import subprocess
import tempfile
import unittest

import overrun
from listing import LISTING
from package_build import BINARY_DIR, SOURCE_DIR

FILES = {
    "bin/thwack": 0o755,
    "share/doc/thwack/README.md": 0o644,
    "share/doc/thwack/changelog.gz": 0o644,
    "share/doc/thwack/copyright": 0o644,
    "share/man/man6/thwack.6.gz": 0o644,
}


def tree(root):
    """Every file under root, with its permission bits."""
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = os.stat(path).st_mode & 0o7777
    return found


@unittest.skipUnless(os.path.realpath(BINARY_DIR) == os.path.realpath(os.path.join(SOURCE_DIR, "build")),
                     "the Makefile installs from build/, and these tests were built elsewhere")
class MakeInstall(unittest.TestCase):
    """Each `make install` also checks that the build is up to date, some seconds: two runs."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="thwack-install-")
        cls.destdirs = {}
        for prefix, variables in (("usr/local", ()), ("usr", ("PREFIX=/usr",))):
            destdir = os.path.join(cls.scratch, prefix.replace("/", "-"))
            result = subprocess.run(["make", "--no-print-directory", "-C", SOURCE_DIR, "install",
                                     "DESTDIR=" + destdir, *variables],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=280,
                                    check=False)
            if result.returncode != 0:
                shutil.rmtree(cls.scratch, True)
                raise AssertionError("make install failed:\n" + result.stdout.decode("utf-8", "replace"))
            cls.destdirs[prefix] = destdir

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, True)

    def test_prefix_and_destdir_are_honoured_and_nothing_else_is_installed(self):
        for prefix, destdir in self.destdirs.items():
            with self.subTest(prefix=prefix):
                expected = {os.path.join(prefix, path): mode for path, mode in FILES.items()}
                self.assertEqual(tree(destdir), expected)

    def test_the_installed_program_lists_its_clips_and_its_manual_page_renders(self):
        root = self.destdirs["usr"]
        env = dict(os.environ, PULSE_SERVER="unix:/nonexistent/thwack-install",
                   PULSE_RUNTIME_PATH="/nonexistent")
        result = overrun.run([os.path.join(root, "usr/bin/thwack"), "--check"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=env, start_new_session=True, timeout=20, check=False)
        self.assertEqual((result.stdout, result.stderr, result.returncode), (LISTING, b"", 0))
        # man finds the page the way `man 6 thwack` would, through the installed tree.
        env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANPAGER="cat",
                   MANPATH=os.path.join(root, "usr/share/man"))
        page = subprocess.run(["man", "--warnings", "6", "thwack"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env, timeout=60, check=False)
        self.assertEqual(page.stderr, b"")
        self.assertTrue(page.stdout.startswith(b"THWACK(6)"), page.stdout[:200])


if __name__ == "__main__":
    unittest.main()
