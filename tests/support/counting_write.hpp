// A stand-in for the display's write system call that counts the calls before it makes
// them: give counting_write to a BufferedOutput and read write_calls() around what it does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "display/descriptor_write.hpp"

inline std::atomic<std::uint64_t> counted_write_calls{0};

inline long counting_write(int fd, const char* data, std::size_t size) {
    counted_write_calls.fetch_add(1, std::memory_order_relaxed);
    return write_to_descriptor(fd, data, size);
}

// The calls counting_write has made so far, in this process.
inline std::uint64_t write_calls() {
    return counted_write_calls.load(std::memory_order_relaxed);
}
