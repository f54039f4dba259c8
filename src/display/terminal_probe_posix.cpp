#include "display/terminal_probe.hpp"

// POSIX has no console API to fall back on: escape sequences are always used there.
TerminalProbe& process_terminal_probe() {
    static TerminalProbe probe(process_environment(), nullptr);
    return probe;
}
