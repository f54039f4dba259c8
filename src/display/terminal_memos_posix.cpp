#include "display/terminal_memos.hpp"

// POSIX has no console API to fall back on: escape sequences are always used there.
TerminalMemos& process_terminal_memos() {
    static TerminalMemos memos(process_environment(), nullptr);
    return memos;
}
