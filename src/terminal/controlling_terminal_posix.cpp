/*
 * Opens the terminal's device path with the caller's flags and returns a descriptor that owns it,
 * or an error made from errno.
 */
#include "terminal/controlling_terminal_posix.hpp"

#include <fcntl.h>

#include <string>

namespace {
constexpr const char* TERMINAL_PATH = "/dev/tty";
}  // namespace

Result<FileDescriptor, IoError> open_controlling_terminal(int flags) {
    FileDescriptor terminal(::open(TERMINAL_PATH, flags | O_NOCTTY | O_CLOEXEC));
    if (terminal.get() < 0) {
        return fail(IoError::from_errno(std::string("cannot open the terminal ") + TERMINAL_PATH));
    }
    return terminal;
}
