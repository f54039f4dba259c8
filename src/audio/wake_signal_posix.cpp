/*
 * Passes wake-ups through a non-blocking pipe as bytes whose value is ignored.
 */
#include "audio/wake_signal_posix.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>

WakeSignal::WakeSignal() {
    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_NONBLOCK | O_CLOEXEC) == 0) {
        read_end_ = FileDescriptor(ends[0]);
        write_end_ = FileDescriptor(ends[1]);
    }
}

void WakeSignal::give() const {
    if (ready()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(write_end_.get(), &byte, 1);
    }
}

void WakeSignal::drain() const {
    std::array<char, 64> bytes{};
    // An empty pipe makes read() fail instead of waiting, which ends the loop; more than 64 bytes
    // take several rounds.
    while (ready() && ::read(read_end_.get(), bytes.data(), bytes.size()) > 0) {
    }
}
