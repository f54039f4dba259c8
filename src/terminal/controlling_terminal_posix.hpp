// The process's controlling terminal on POSIX, opened by its name, "/dev/tty", so that
// redirected standard streams do not matter and a process without one fails cleanly.
#pragma once

#include "base/file_descriptor_posix.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"

// Opened with `flags` (the access mode and any others), never as a new controlling terminal
// and closed on exec.
Result<FileDescriptor, IoError> open_controlling_terminal(int flags);
