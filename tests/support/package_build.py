"""What the package tests share: where the tree and its build are, and CPack making a package
from the build into a scratch folder of its own."""

import os
import shutil
import subprocess
import tempfile

SOURCE_DIR = os.environ["THWACK_SOURCE_DIR"]
BINARY_DIR = os.environ["THWACK_BINARY_DIR"]
VERSION = os.environ["THWACK_VERSION"]
CPACK = os.environ["THWACK_CPACK"]


def run(argv, **kwargs):
    """`argv` run to its end, its output kept, its exit status left to the caller."""
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(argv, timeout=240, check=False, **kwargs)


def make_package(generator, prefix):
    """A new scratch folder, named from `prefix`, holding the package CPack's `generator` made;
    the caller removes the folder. A failed CPack leaves nothing behind and fails the test."""
    scratch = tempfile.mkdtemp(prefix=prefix)
    made = run([CPACK, "-G", generator, "--config", os.path.join(BINARY_DIR, "CPackConfig.cmake"),
                "-B", scratch])
    if made.returncode != 0:
        shutil.rmtree(scratch, True)
        raise AssertionError("cpack failed:\n%s%s" % (made.stdout.decode(), made.stderr.decode()))
    return scratch
