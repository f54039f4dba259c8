// One write system call on a file descriptor, the platform's own.
#pragma once

#include <cstddef>

// Bytes written, or -1 with errno set.
long write_to_descriptor(int fd, const char* data, std::size_t size);

inline constexpr int STANDARD_OUTPUT_FD = 1;
