#include "display/console_win32.hpp"
#include "display/terminal_probe.hpp"

// The console's calls are the fall-back for consoles that do not take escape sequences.
TerminalProbe& process_terminal_probe() {
    static TerminalProbe probe(process_environment(), &system_console());
    return probe;
}
