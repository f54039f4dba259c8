// ConsoleState: what the console path keeps between commands: the console attributes in
// force at the first colour change, to reset colours to, and the screen buffers of the
// alternate screen. It lives as long as the process, outside any TerminalWriter, because
// every writer of the process acts on the same console: the alternate screen one writer
// shows is the one another leaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "terminal/console_api.hpp"

class ConsoleState {
  public:
    ConsoleState() = default;
    ConsoleState(const ConsoleState&) = delete;
    ConsoleState& operator=(const ConsoleState&) = delete;

    // The attributes recorded at the first colour change on the console, if any yet.
    std::optional<std::uint16_t> recorded_attributes() const;
    // Records `attributes` unless something is recorded already; the first one stays, whichever
    // thread records first.
    void record_attributes_once(std::uint16_t attributes);

    // The screen buffers of the console's alternate screen: the one shown before the switch,
    // to go back to, and the one created for it. Only the main thread switches screens.
    struct Screens {
        std::optional<ConsoleHandle> main;
        std::optional<ConsoleHandle> alternate;
    };
    Screens& screens() { return screens_; }

  private:
    static constexpr std::uint32_t NOTHING_RECORDED = 0xFFFFFFFF;

    std::mutex record_mutex_;
    std::atomic<std::uint32_t> recorded_attributes_{NOTHING_RECORDED};
    Screens screens_;
};

// The console state of this process, shared by every TerminalWriter.
ConsoleState& process_console_state();
