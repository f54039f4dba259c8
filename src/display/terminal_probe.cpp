#include "display/terminal_probe.hpp"

#include "base/utf8.hpp"

bool TerminalProbe::escape_sequences_supported() {
    std::call_once(escape_once_, [this] { escape_supported_ = test_escape_sequence_support(); });
    return escape_supported_;
}

bool TerminalProbe::color_suppressed() {
    std::call_once(color_once_, [this] {
        const auto value = environment_.variable("NO_COLOR");
        color_suppressed_ = value.has_value() && !value->empty() && is_valid_utf8(*value);
    });
    return color_suppressed_;
}

bool TerminalProbe::test_escape_sequence_support() {
    if (console_ == nullptr) {
        return true;
    }
    // A console that takes escape sequences, or can be told to: the flag stays set.
    if (auto handle = console_->open(CONSOLE_OUTPUT_NAME)) {
        bool switched_on = false;
        if (auto mode = console_->get_mode(*handle)) {
            switched_on =
                (*mode & CONSOLE_ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                console_->set_mode(*handle, *mode | CONSOLE_ENABLE_VIRTUAL_TERMINAL_PROCESSING)
                    .ok();
        }
        console_->close(*handle);
        if (switched_on) {
            return true;
        }
    }
    // No console to ask, or one that refuses: the terminal type decides.
    const auto term = environment_.variable("TERM");
    return term.has_value() && is_valid_utf8(*term) && *term != "dumb";
}
