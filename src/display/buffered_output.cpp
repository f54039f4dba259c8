/*
 * Gathers output in a fixed buffer and passes it to the descriptor when the buffer is full, when a
 * write held a line feed, or on flush. Both public calls take the mutex and then use drain, which
 * must not lock it again because std::mutex is not recursive.
 */
#include "display/buffered_output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

Result<void, IoError> BufferedOutput::write(std::string_view bytes) {
    const std::lock_guard lock(mutex_);
    // Looked up before the loop, which eats bytes away from the front.
    const bool ends_line = bytes.find('\n') != std::string_view::npos;
    while (!bytes.empty()) {
        const std::size_t room = buffer_.size() - used_;
        const std::size_t taken = std::min(room, bytes.size());
        std::memcpy(buffer_.data() + used_, bytes.data(), taken);
        used_ += taken;
        bytes.remove_prefix(taken);
        // Draining a full buffer makes room for the next round: 1500 bytes without a line feed,
        // written to an empty buffer, send 1024 and leave 476 waiting.
        if (used_ == buffer_.size()) {
            TRY(drain());
        }
    }
    if (ends_line) {
        TRY(drain());
    }
    return {};
}

Result<void, IoError> BufferedOutput::flush() {
    const std::lock_guard lock(mutex_);
    return drain();
}

Result<void, IoError> BufferedOutput::drain() {
    std::size_t done = 0;
    while (done < used_) {
        const long written = write_system_call_(fd_, buffer_.data() + done, used_ - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The bytes are dropped: writing them again later would repeat half a frame.
            used_ = 0;
            return fail(IoError::from_errno("cannot write to standard output"));
        }
        // The system may take fewer bytes than offered; the next round goes on from there.
        done += static_cast<std::size_t>(written);
    }
    used_ = 0;
    return {};
}

BufferedOutput& standard_output() {
    static BufferedOutput output(STANDARD_OUTPUT_FD);
    return output;
}
