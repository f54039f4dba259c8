// TerminalMode: taking the terminal over for the pad (raw input, alternate screen, hidden
// cursor) and giving it back. Both stop at the first failing step and return its error;
// steps already done are not undone.
#pragma once

#include "display/terminal_device.hpp"
#include "display/terminal_writer.hpp"

class TerminalMode {
  public:
    // raw_input_on, switch_to_alternate_screen, hide_cursor, flush.
    static Result<void, IoError> enter(TerminalWriter& writer, TerminalDevice& device);
    // show_cursor, switch_to_main_screen, flush, raw_input_off.
    static Result<void, IoError> restore(TerminalWriter& writer, TerminalDevice& device);
};
