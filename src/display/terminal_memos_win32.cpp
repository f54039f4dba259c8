#include "display/console_win32.hpp"
#include "display/terminal_memos.hpp"

// The console's calls are the fall-back for consoles that do not take escape sequences.
TerminalMemos& process_terminal_memos() {
    static TerminalMemos memos(process_environment(), &system_console());
    return memos;
}
