// TerminalRescue: the last way back for a taken-over terminal, for the ends the program does
// not reach by its own road: fatal() on whichever thread, a signal that ends the process (a
// crash, an abort, SIGTERM, SIGHUP, ...), or on Windows an exception that nothing handles.
// TerminalMode, the terminal's one owner, tells it of each step before the step is taken and
// again once the step is given back. While any step is taken the rescue is armed, and such an
// end first undoes exactly the steps taken, the last one first.
#pragma once

#include <cstdint>
#include <string_view>

// The steps of taking the terminal over, in the order they are taken.
enum class TerminalStep : std::uint8_t { RawInput, AlternateScreen, HiddenCursor };

// A set of steps, one bit each.
using TerminalSteps = unsigned;

constexpr TerminalSteps step_bit(TerminalStep step) {
    return 1U << static_cast<unsigned>(step);
}

class TerminalRescue {
  public:
    virtual ~TerminalRescue() = default;
    // Before `step` is taken: from now on a sudden end undoes it.
    virtual void taking(TerminalStep step) = 0;
    // Once `step` is undone, or when it could not be taken: a sudden end leaves it alone.
    virtual void given_back(TerminalStep step) = 0;
};

// The process's own rescue, armed through fatal()'s cleanup, handlers for the signals that end
// the process (POSIX) and an unhandled-exception filter (Windows).
TerminalRescue& process_terminal_rescue();

// The bytes that undo the output steps among `steps` on a terminal that takes escape sequences,
// the last taken first: "\x1b[?25h" for the hidden cursor, then "\x1b[?1049l" for the
// alternate screen; raw input is not the output's to undo. Put together at compile time, so a
// signal handler only has to write them.
std::string_view undo_bytes(TerminalSteps steps);
