// BufferedOutput: line-buffered output onto a file descriptor with a buffer of 1024 bytes,
// the process's standard output. A frame has no line feed and is far shorter than the
// buffer, so it stays buffered until its flush and leaves in a single write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "display/output_sink.hpp"

inline constexpr std::size_t STANDARD_OUTPUT_BUFFER_SIZE = 1024;

class BufferedOutput final : public OutputSink {
  public:
    explicit BufferedOutput(int fd) : fd_(fd) {}

    Result<void, IoError> write(std::string_view bytes) override;
    Result<void, IoError> flush() override;

    // How many write system calls have been made so far (for the frame benchmark).
    std::uint64_t write_calls() const;

  private:
    Result<void, IoError> drain();  // called with mutex_ held

    int fd_;
    mutable std::mutex mutex_;  // writers on several threads share one standard output
    std::array<char, STANDARD_OUTPUT_BUFFER_SIZE> buffer_{};
    std::size_t used_ = 0;
    std::uint64_t write_calls_ = 0;
};

// The process's standard output (file descriptor 1), shared by every TerminalWriter.
BufferedOutput& standard_output();
