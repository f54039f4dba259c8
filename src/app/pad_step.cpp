/*
 * Turns input events into pad commands and commands into new screen states, without waiting,
 * drawing or playing anything. command_for reads an event without looking at the state; step then
 * takes the command, the current state and a time, and returns the next state with a flag for
 * drawing. Nothing is kept between calls, so the caller must carry each returned state into the
 * next step. command_for doesn't yield Tick, so the caller has to make that command itself when a
 * wait ends empty.
 */
#include "app/pad_step.hpp"

#include <limits>
#include <variant>

namespace {

PadCommand key_command(const KeyEvent& key) {
    using Kind = PadCommand::Kind;
    // Without this, a key reported on both press and release would act twice. The empty braces
    // give the default command, Ignore.
    if (key.kind == KeyKind::Release) {
        return {};
    }
    switch (key.key) {
        case Key::Escape:
            return {.kind = Kind::Quit};
        case Key::Backspace:
            return {.kind = Kind::Miss};
        case Key::Character:
            break;
        case Key::Enter:
        case Key::Other:
            return {};
    }
    const char32_t c = key.character;
    // Only lower-case q quits; a plain c does not and ends up ignored.
    if (c == U'q' || (c == U'c' && key.modifiers.control)) {
        return {.kind = Kind::Quit};
    }
    // Key 1 gives pad 0 and key 8 gives pad 7; 0 and 9 fall through to Ignore.
    if (c >= U'1' && c <= U'8') {
        return {.kind = Kind::Hit, .pad_index = static_cast<std::size_t>(c - U'1')};
    }
    return {};
}

}  // namespace

PadCommand command_for(const InputEvent& event) {
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        return key_command(*key);
    }
    if (std::holds_alternative<ResizeEvent>(event)) {
        // The renderer reads the new size itself; the state stays as it is.
        return {.kind = PadCommand::Kind::Redraw};
    }
    return {};
}

PadState starting_state(Instant now) {
    return {.screen = ScreenState{.kind = ScreenKind::Idle, .combo = 0, .pad_index = 0},
            .last_flash = now - HOLD_TIME};
}

PadStep step(const PadState& state, const PadCommand& command, Instant now) {
    using Kind = PadCommand::Kind;
    switch (command.kind) {
        case Kind::Tick: {
            // With ticks every 80 ms after a flash, the 18th (1,440 ms) keeps it and the 19th
            // (1,520 ms) clears it.
            const bool due = state.screen.kind != ScreenKind::Idle &&
                             time_between(state.last_flash, now) > HOLD_TIME;
            if (!due) {
                return {.state = state};
            }
            PadState idle = state;
            // Combo and pad index stay, but the next hit still starts at 1 because the kind is no
            // longer Hit.
            idle.screen.kind = ScreenKind::Idle;
            return {.state = idle, .draw = true};
        }
        case Kind::Ignore:
        case Kind::Quit:
            return {.state = state};
        case Kind::Redraw:
            return {.state = state, .draw = true};
        case Kind::Hit: {
            // Any pad continues the chain, while a miss in between breaks it. A hit 1.4 s after a
            // combo of 1 gives 2; one exactly 1.5 s after gives 1.
            const bool chain_goes_on = state.screen.kind == ScreenKind::Hit &&
                                       time_between(state.last_flash, now) < COMBO_WINDOW;
            const ScreenState hit{
                .kind = ScreenKind::Hit,
                .combo = chain_goes_on ? next_combo(state.screen.combo) : 1,
                .pad_index = command.pad_index,
            };
            return {.state = {.screen = hit, .last_flash = now}, .draw = true};
        }
        case Kind::Miss: {
            // The last hit's combo and pad stay, only the kind changes.
            PadState miss{.screen = state.screen, .last_flash = now};
            miss.screen.kind = ScreenKind::Miss;
            return {.state = miss, .draw = true};
        }
    }
    // Reached only by a kind outside the enumerators, since each case above returns.
    return {.state = state};
}

std::uint32_t next_combo(std::uint32_t combo) {
    // A chain that long cannot be played by hand, but wrapping to 0 would show it as the
    // start of a new one.
    return combo == std::numeric_limits<std::uint32_t>::max() ? combo : combo + 1;
}
