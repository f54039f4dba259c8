#include "display/console_rescue.hpp"

#include "display/console_commands.hpp"

ConsoleRescue::~ConsoleRescue() {
    if (input_) {
        console_.close(*input_);
    }
}

void ConsoleRescue::taking(TerminalStep step) {
    if (step == TerminalStep::RawInput) {
        // A second takeover keeps the mode from before the first; a console input that cannot
        // be read is not put back (raw input then fails on it the same way).
        if (!input_) {
            if (auto input = console_.open(CONSOLE_INPUT_NAME)) {
                if (auto mode = console_.get_mode(*input)) {
                    input_ = *input;
                    input_mode_ = *mode;
                } else {
                    console_.close(*input);
                }
            }
        }
    } else {
        escape_sequences_ = probe_.escape_sequences_supported();
    }
    steps_ |= step_bit(step);
}

void ConsoleRescue::given_back(TerminalStep step) {
    steps_ &= ~step_bit(step);
    if (step == TerminalStep::RawInput && input_) {
        console_.close(*input_);
        input_.reset();
    }
}

void ConsoleRescue::rescue() {
    const TerminalSteps steps = steps_.load();
    if (escape_sequences_) {
        const std::string_view bytes = undo_bytes(steps);
        if (!bytes.empty()) {
            (void)write_output_(STANDARD_OUTPUT_FD, bytes.data(), bytes.size());
        }
    } else {
        // The cursor was hidden on the alternate screen's buffer: it shows again there first.
        if ((steps & step_bit(TerminalStep::HiddenCursor)) != 0) {
            (void)console_set_cursor_visible(console_, true);
        }
        if ((steps & step_bit(TerminalStep::AlternateScreen)) != 0) {
            (void)console_switch_to_main_screen(console_, state_);
        }
    }
    if ((steps & step_bit(TerminalStep::RawInput)) != 0 && input_) {
        (void)console_.set_mode(*input_, input_mode_);
    }
}
