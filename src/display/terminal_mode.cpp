#include "display/terminal_mode.hpp"

#include <optional>
#include <utility>

Result<void, IoError> TerminalMode::enter() {
    TRY(take(TerminalStep::RawInput, [this] { return device_->raw_input_on(); }));
    TRY(take(TerminalStep::AlternateScreen,
             [this] { return writer_->switch_to_alternate_screen(); }));
    TRY(take(TerminalStep::HiddenCursor, [this] { return writer_->hide_cursor(); }));
    return writer_->flush();
}

Result<void, IoError> TerminalMode::restore() {
    return undo(false);
}

void TerminalMode::give_back() {
    if (taken_ != 0) {
        (void)undo(true);
    }
}

// The rescue hears of a step before it is taken, so no moment has it taken and no way back.
template <class Step>
Result<void, IoError> TerminalMode::take(TerminalStep step, Step take_it) {
    rescue_->taking(step);
    if (auto taken = take_it(); !taken) {
        rescue_->given_back(step);
        return taken;
    }
    taken_ |= step_bit(step);
    return {};
}

Result<void, IoError> TerminalMode::undo(bool go_on_after_a_failure) {
    std::optional<IoError> first_failure;
    // Runs one step unless an earlier one failed and failures stop the way back; true when
    // it ran and succeeded.
    const auto attempt = [&](auto run_step) {
        if (first_failure && !go_on_after_a_failure) {
            return false;
        }
        auto outcome = run_step();
        const bool succeeded = outcome.ok();
        if (!succeeded && !first_failure) {
            first_failure = std::move(outcome).error();
        }
        return succeeded;
    };
    const bool screen_taken =
        taken(TerminalStep::HiddenCursor) || taken(TerminalStep::AlternateScreen);
    if (taken(TerminalStep::HiddenCursor)) {
        attempt([this] { return writer_->show_cursor(); });
    }
    if (taken(TerminalStep::AlternateScreen)) {
        attempt([this] { return writer_->switch_to_main_screen(); });
    }
    // The screen counts as given back once its bytes have left.
    if (screen_taken && attempt([this] { return writer_->flush(); })) {
        release(TerminalStep::HiddenCursor);
        release(TerminalStep::AlternateScreen);
    }
    if (taken(TerminalStep::RawInput) && attempt([this] { return device_->raw_input_off(); })) {
        release(TerminalStep::RawInput);
    }
    if (go_on_after_a_failure) {
        for (const TerminalStep step :
             {TerminalStep::HiddenCursor, TerminalStep::AlternateScreen, TerminalStep::RawInput}) {
            release(step);
        }
    }
    if (first_failure) {
        return fail(std::move(*first_failure));
    }
    return {};
}

void TerminalMode::release(TerminalStep step) {
    if (taken(step)) {
        taken_ &= ~step_bit(step);
        rescue_->given_back(step);
    }
}
