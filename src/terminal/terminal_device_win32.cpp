// The console as the controlling terminal: raw input on "CONIN$", the window size on
// "CONOUT$", each opened by name for the one call, so redirected standard handles do not
// matter.
#include <utility>

#include "terminal/console_terminal_win32.hpp"
#include "terminal/console_win32.hpp"

namespace {

// Line input, echo and processed input (Ctrl+C as a break): all off in raw mode.
constexpr std::uint32_t COOKED_INPUT_BITS =
    CONSOLE_ENABLE_PROCESSED_INPUT | CONSOLE_ENABLE_LINE_INPUT | CONSOLE_ENABLE_ECHO_INPUT;

class ConsoleTerminal final : public TerminalDevice {
  public:
    explicit ConsoleTerminal(ConsoleApi& console) : console_(console) {}

    Result<void, IoError> raw_input_on() override { return switch_input(false); }
    // The three bits are set whatever they were before the program started.
    Result<void, IoError> raw_input_off() override { return switch_input(true); }

    Result<TerminalSize, IoError> terminal_size() override {
        const ConsoleHandle handle = TRY(console_.open(CONSOLE_OUTPUT_NAME));
        auto info = console_.get_screen_buffer_info(handle);
        console_.close(handle);
        // The visible window; the scroll-back plays no part.
        const ConsoleRect window = TRY(std::move(info)).window;
        return TerminalSize{static_cast<std::uint16_t>(window.right - window.left + 1),
                            static_cast<std::uint16_t>(window.bottom - window.top + 1)};
    }

  private:
    Result<void, IoError> switch_input(bool cooked) {
        const ConsoleHandle handle = TRY(console_.open(CONSOLE_INPUT_NAME));
        auto mode = console_.get_mode(handle);
        const Result<void, IoError> outcome =
            mode ? console_.set_mode(
                       handle, cooked ? (*mode | COOKED_INPUT_BITS) : (*mode & ~COOKED_INPUT_BITS))
                 : fail(mode.error());
        console_.close(handle);
        return outcome;
    }

    ConsoleApi& console_;
};

}  // namespace

std::unique_ptr<TerminalDevice> make_console_terminal(ConsoleApi& console) {
    return std::make_unique<ConsoleTerminal>(console);
}

TerminalDevice& controlling_terminal() {
    static const std::unique_ptr<TerminalDevice> terminal = make_console_terminal(system_console());
    return *terminal;
}
