// One write system call on a file descriptor, the platform's own.
#pragma once

#include <cstddef>

// Bytes written, or -1 with errno set.
long write_to_descriptor(int fd, const char* data, std::size_t size);

// A write of that shape: write_to_descriptor, or one that stands in for it.
using DescriptorWrite = long (*)(int fd, const char* data, std::size_t size);

inline constexpr int STANDARD_OUTPUT_FD = 1;
