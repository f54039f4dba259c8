// ConsoleRescue: the terminal rescue's record and its way back on a Windows console (see
// terminal_rescue.hpp): the console input mode from before raw input, and the screen steps
// taken, undone by their escape sequences where the console takes them and by the console
// calls of the screen commands elsewhere. It works through ConsoleApi, so it is tested on any
// host; the Windows build arms it with an unhandled-exception filter and as fatal()'s cleanup
// (terminal_rescue_win32.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "display/console_state.hpp"
#include "display/descriptor_write.hpp"
#include "display/terminal_probe.hpp"
#include "display/terminal_rescue.hpp"
#include "terminal/console_api.hpp"

class ConsoleRescue final : public TerminalRescue {
  public:
    // Everything is lent and must outlive the rescue; `write_output` writes to standard
    // output, where the display's escape sequences go.
    ConsoleRescue(ConsoleApi& console, ConsoleState& state, TerminalProbe& probe,
                  DescriptorWrite write_output)
        : console_(console), state_(state), probe_(probe), write_output_(write_output) {}
    ConsoleRescue(const ConsoleRescue&) = delete;
    ConsoleRescue& operator=(const ConsoleRescue&) = delete;
    ~ConsoleRescue() override;

    // Only the main thread calls these two.
    void taking(TerminalStep step) override;
    void given_back(TerminalStep step) override;
    TerminalSteps steps() const { return steps_.load(); }

    // Undoes the steps taken, the last first, every error ignored: the cursor shown and the
    // alternate screen left, then the console input mode put back as it was before raw
    // input. From any thread, once the process is about to end.
    void rescue();

  private:
    ConsoleApi& console_;
    ConsoleState& state_;
    TerminalProbe& probe_;
    DescriptorWrite write_output_;
    std::atomic<TerminalSteps> steps_{0};
    bool escape_sequences_ = true;  // how the screen steps were taken
    std::optional<ConsoleHandle> input_;
    std::uint32_t input_mode_ = 0;
};
