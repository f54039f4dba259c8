// TerminalDevice: the terminal itself, beside its output: raw keyboard input on and off,
// and the size of its window. The program's one is the controlling terminal (the console
// on Windows); tests put their own in its place.
#pragma once

#include <cstdint>

#include "base/io_error.hpp"
#include "base/result.hpp"

struct TerminalSize {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

class TerminalDevice {
  public:
    virtual ~TerminalDevice() = default;
    // Keys arrive one by one, unechoed, with Ctrl+C as a key rather than a signal.
    virtual Result<void, IoError> raw_input_on() = 0;
    // Line input, echo and signal keys back on.
    virtual Result<void, IoError> raw_input_off() = 0;
    virtual Result<TerminalSize, IoError> terminal_size() = 0;
};

// The process's controlling terminal.
TerminalDevice& controlling_terminal();
