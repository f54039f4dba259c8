// PosixTerminalInput: keys read from a terminal file descriptor and resizes reported by
// SIGWINCH, both waited for with one poll.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "base/file_descriptor_posix.hpp"
#include "input/input.hpp"
#include "input/key_parser.hpp"

// How long the bytes after an ESC may take to arrive before the ESC counts as the Esc key.
inline constexpr std::chrono::milliseconds ESCAPE_WAIT{30};

class PosixTerminalInput final : public InputSource {
  public:
    // Reads keys from `terminal` (the program's is the controlling terminal, see
    // open_terminal_input), which it takes over and closes.
    static Result<std::unique_ptr<PosixTerminalInput>, IoError> open(FileDescriptor terminal);

    PosixTerminalInput(const PosixTerminalInput&) = delete;
    PosixTerminalInput& operator=(const PosixTerminalInput&) = delete;
    ~PosixTerminalInput() override;

    Result<WaitOutcome, IoError> wait_for_input(std::chrono::nanoseconds timeout) override;
    Result<InputEvent, IoError> read_input() override;

  private:
    PosixTerminalInput(FileDescriptor terminal, FileDescriptor resize_read);

    Result<void, IoError> read_terminal();
    void queue(const std::vector<InputEvent>& events);

    FileDescriptor terminal_;
    FileDescriptor resize_read_;
    KeyParser parser_;
    std::deque<InputEvent> events_;
    std::chrono::steady_clock::time_point last_byte_time_;
};
