// BufferedOutput: line-buffered output onto a file descriptor with a buffer of 1024 bytes,
// the process's standard output. A frame has no line feed and is far shorter than the
// buffer, so it stays buffered until its flush and leaves in a single write.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>

#include "display/descriptor_write.hpp"
#include "display/output_sink.hpp"

inline constexpr std::size_t STANDARD_OUTPUT_BUFFER_SIZE = 1024;

class BufferedOutput final : public OutputSink {
  public:
    // Each write system call goes through `write_system_call`.
    explicit BufferedOutput(int fd, DescriptorWrite write_system_call = write_to_descriptor)
        : fd_(fd), write_system_call_(write_system_call) {}

    Result<void, IoError> write(std::string_view bytes) override;
    Result<void, IoError> flush() override;

  private:
    Result<void, IoError> drain();  // called with mutex_ held

    int fd_;
    DescriptorWrite write_system_call_;
    std::mutex mutex_;  // writers on several threads share one standard output
    std::array<char, STANDARD_OUTPUT_BUFFER_SIZE> buffer_{};
    std::size_t used_ = 0;
};

// The process's standard output (file descriptor 1), shared by every TerminalWriter.
BufferedOutput& standard_output();
