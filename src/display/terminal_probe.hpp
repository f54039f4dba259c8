// TerminalProbe: what the terminal layer asks of the terminal once per process and then keeps:
// whether the terminal takes escape sequences, and whether colour is suppressed (NO_COLOR).
// It also hands the console to the console path. The first user computes each answer;
// concurrent first users wait for that one result.
#pragma once

#include <atomic>
#include <mutex>

#include "display/environment.hpp"
#include "terminal/console_api.hpp"

class TerminalProbe {
  public:
    // `console` is null where the platform has no console API: escape sequences are then
    // the only way to drive the terminal, whatever TERM says.
    TerminalProbe(const Environment& environment, ConsoleApi* console)
        : environment_(environment), console_(console) {}
    TerminalProbe(const TerminalProbe&) = delete;
    TerminalProbe& operator=(const TerminalProbe&) = delete;

    bool escape_sequences_supported();
    bool color_suppressed();

    // Console path only (escape_sequences_supported() answered false, so there is a console).
    ConsoleApi& console() { return *console_; }

  private:
    bool test_escape_sequence_support();

    const Environment& environment_;
    ConsoleApi* console_;

    std::once_flag escape_once_;
    std::atomic<bool> escape_supported_{false};
    std::once_flag color_once_;
    std::atomic<bool> color_suppressed_{false};
};

// The probe of this process, with the platform's console (none on POSIX).
TerminalProbe& process_terminal_probe();
