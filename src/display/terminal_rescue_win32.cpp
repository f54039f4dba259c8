// The process's terminal rescue on Windows: while the console is taken over, fatal()'s
// cleanup and a filter for exceptions that nothing handles put the console's input mode and
// its screen back before the process ends; the exception then goes on to end it as before.
#include <windows.h>

#include "base/fatal.hpp"
#include "display/console_rescue.hpp"
#include "terminal/console_win32.hpp"

namespace {

ConsoleRescue& console_rescue() {
    static ConsoleRescue rescue(system_console(), process_console_state(), process_terminal_probe(),
                                write_to_descriptor);
    return rescue;
}

void rescue_console() {
    console_rescue().rescue();
}

LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;

LONG WINAPI rescue_and_go_on(EXCEPTION_POINTERS* exception) {
    rescue_console();
    if (previous_filter != nullptr) {
        return previous_filter(exception);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// The console's rescue, armed while it holds a step. Only the main thread takes and gives
// back steps.
class WindowsTerminalRescue final : public TerminalRescue {
  public:
    void taking(TerminalStep step) override {
        if (console_rescue().steps() == 0) {
            previous_filter = SetUnhandledExceptionFilter(rescue_and_go_on);
            set_fatal_cleanup(rescue_console);
        }
        console_rescue().taking(step);
    }

    void given_back(TerminalStep step) override {
        console_rescue().given_back(step);
        if (console_rescue().steps() == 0) {
            set_fatal_cleanup(nullptr);
            SetUnhandledExceptionFilter(previous_filter);
            previous_filter = nullptr;
        }
    }
};

}  // namespace

TerminalRescue& process_terminal_rescue() {
    static WindowsTerminalRescue rescue;
    return rescue;
}
