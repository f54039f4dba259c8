// TerminalMemos: what the terminal layer works out once per process and then keeps: whether
// the terminal takes escape sequences, whether colour is suppressed (NO_COLOR), and on the
// console path the console attributes in force at the first colour change and the screen
// buffers of the alternate screen. The first user computes each memo; concurrent first
// users wait for that one result.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "display/console_api.hpp"
#include "display/environment.hpp"

class TerminalMemos {
  public:
    // `console` is null where the platform has no console API: escape sequences are then
    // the only way to drive the terminal, whatever TERM says.
    TerminalMemos(const Environment& environment, ConsoleApi* console)
        : environment_(environment), console_(console) {}
    TerminalMemos(const TerminalMemos&) = delete;
    TerminalMemos& operator=(const TerminalMemos&) = delete;

    bool escape_sequences_supported();
    bool color_suppressed();

    // Console path only (escape_sequences_supported() answered false, so there is a console).
    ConsoleApi& console() { return *console_; }

    // The attributes recorded at the first colour change on the console, if any yet.
    std::optional<std::uint16_t> recorded_attributes() const;
    // Records `attributes` unless something is recorded already; the first one stays.
    void record_attributes_once(std::uint16_t attributes);

    // The screen buffers of the console's alternate screen: the one shown before the switch,
    // to go back to, and the one created for it. Only the main thread switches screens.
    struct ConsoleScreens {
        std::optional<ConsoleHandle> main;
        std::optional<ConsoleHandle> alternate;
    };
    ConsoleScreens& console_screens() { return console_screens_; }

  private:
    static constexpr std::uint32_t NOTHING_RECORDED = 0xFFFFFFFF;

    bool test_escape_sequence_support();

    const Environment& environment_;
    ConsoleApi* console_;

    std::once_flag escape_once_;
    std::atomic<bool> escape_supported_{false};
    std::once_flag color_once_;
    std::atomic<bool> color_suppressed_{false};
    std::mutex record_mutex_;
    std::atomic<std::uint32_t> recorded_attributes_{NOTHING_RECORDED};
    ConsoleScreens console_screens_;
};

// The memos of this process, with the platform's console (none on POSIX).
TerminalMemos& process_terminal_memos();
