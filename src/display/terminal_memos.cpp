/*
 * Works out whether escape sequences and colour may be used, and holds the first console
 * attributes recorded. Each yes-or-no answer is computed under its own once_flag, so later changes
 * to the environment go unnoticed. The attributes sit in one atomic that readers load without the
 * lock.
 */
#include "display/terminal_memos.hpp"

#include "base/utf8.hpp"

bool TerminalMemos::escape_sequences_supported() {
    std::call_once(escape_once_, [this] { escape_supported_ = test_escape_sequence_support(); });
    return escape_supported_;
}

bool TerminalMemos::color_suppressed() {
    std::call_once(color_once_, [this] {
        const auto value = environment_.variable("NO_COLOR");
        // Any non-empty valid UTF-8 value counts, so "0" suppresses colour too.
        color_suppressed_ = value.has_value() && !value->empty() && is_valid_utf8(*value);
    });
    return color_suppressed_;
}

std::optional<std::uint16_t> TerminalMemos::recorded_attributes() const {
    const std::uint32_t recorded = recorded_attributes_;
    // The marker is wider than 16 bits, so even attributes of 0xFFFF stay distinct from it.
    if (recorded == NOTHING_RECORDED) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(recorded);
}

void TerminalMemos::record_attributes_once(std::uint16_t attributes) {
    // Makes check and store one step; otherwise two first callers could both store.
    const std::lock_guard lock(record_mutex_);
    if (recorded_attributes_ == NOTHING_RECORDED) {
        recorded_attributes_ = attributes;
    }
}

bool TerminalMemos::test_escape_sequence_support() {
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
    // An unset TERM means no; "xterm" means yes.
    return term.has_value() && is_valid_utf8(*term) && *term != "dumb";
}
