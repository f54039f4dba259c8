#include "display/terminal_mode.hpp"

Result<void, IoError> TerminalMode::enter(TerminalWriter& writer, TerminalDevice& device) {
    TRY(device.raw_input_on());
    TRY(writer.switch_to_alternate_screen());
    TRY(writer.hide_cursor());
    return writer.flush();
}

Result<void, IoError> TerminalMode::restore(TerminalWriter& writer, TerminalDevice& device) {
    TRY(writer.show_cursor());
    TRY(writer.switch_to_main_screen());
    TRY(writer.flush());
    return device.raw_input_off();
}
