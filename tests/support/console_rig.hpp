// ConsoleRig: a simulated console of 80 by 24 cells with a terminal writer on it, as the
// program drives a console: the writer's flushed text lands on the console, and its console
// calls act on it.
#pragma once

#include <cstdint>

#include "display/terminal_writer.hpp"
#include "support/fake_terminal.hpp"
#include "support/recording_output.hpp"
#include "support/simulated_console.hpp"

struct ConsoleRig {
    // A console filled with `attributes`; one that `refuses_escape_sequences` is driven by
    // console calls.
    ConsoleRig(std::uint16_t attributes, bool refuses_escape_sequences)
        : console(80, 24, attributes), probe(environment, &console) {
        console.refuses_escape_sequences = refuses_escape_sequences;
        output.console = &console;
    }

    SimulatedConsole console;
    TableEnvironment environment;
    TerminalProbe probe;
    ConsoleState console_state;
    RecordingOutput output;
    TerminalWriter writer{output, probe, console_state};
};
