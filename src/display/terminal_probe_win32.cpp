#include "display/terminal_probe.hpp"
#include "terminal/console_win32.hpp"

// The console's calls are the fall-back for consoles that do not take escape sequences.
TerminalProbe& process_terminal_probe() {
    static TerminalProbe probe(process_environment(), &system_console());
    return probe;
}
