"""How the tests start a program the build made. A cross build's programs run under its
emulator, named in THWACK_EMULATOR (qemu-aarch64 for the arm64 build). qemu-user runs the
program inside its own process, so the pid, the signals and the terminal are the program's."""

import os
import shlex

EMULATOR = shlex.split(os.environ.get("THWACK_EMULATOR", ""))


def command(program, *args):
    """The argument list that runs `program` with `args`."""
    return [*EMULATOR, program, *args]


def command_named(program, argv0, *args):
    """The argument list, and the file to execute (None: the list's first word), that run
    `program` with `argv0` as its own name in place of its path: qemu-user's -0 hands it on."""
    if EMULATOR:
        return [*EMULATOR, "-0", argv0, program, *args], None
    return [argv0, *args], program


def without_emulator_lines(stderr):
    """`stderr` (bytes) less the line qemu-user writes when the program dies of a signal that
    dumps core ("qemu: uncaught target signal 11 (Segmentation fault) - core dumped")."""
    if not EMULATOR:
        return stderr
    return b"".join(line for line in stderr.splitlines(keepends=True)
                    if not line.startswith(b"qemu: uncaught target signal "))
