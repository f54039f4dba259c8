#include "app/pad_loop.hpp"

#include <cstdint>
#include <limits>
#include <utility>
#include <variant>

std::uint32_t next_combo(std::uint32_t combo) {
    // A chain that long cannot be played by hand, but wrapping to 0 would show it as the
    // start of a new one.
    return combo == std::numeric_limits<std::uint32_t>::max() ? combo : combo + 1;
}

PadLoop::PadLoop(const SoundBank& bank, ClipPlayer play, InputSource& input, ScreenDrawer draw,
                 MonotonicClock& clock)
    : bank_(bank), play_(std::move(play)), input_(input), draw_(std::move(draw)), clock_(clock) {}

Result<void, RunError> PadLoop::run() {
    // As if the last flash had just run out, so the start shows nothing but idle.
    last_flash_ = clock_.now() - HOLD_TIME;
    current_ = ScreenState{.kind = ScreenKind::Idle, .combo = 0, .pad_index = 0};
    TRY(draw_current());

    while (true) {
        if (TRY(input_.wait_for_input(INPUT_WAIT)) == WaitOutcome::TimedOut) {
            TRY(fall_back_to_idle_if_due());
            continue;
        }
        const InputEvent event = TRY(input_.read_input());
        if (TRY(handle(event)) == Next::Quit) {
            return {};
        }
    }
}

Result<PadLoop::Next, RunError> PadLoop::handle(const InputEvent& event) {
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        return handle_key(*key);
    }
    if (std::holds_alternative<ResizeEvent>(event)) {
        // The renderer reads the new size itself; the state stays as it is.
        TRY(draw_current());
    }
    return Next::Continue;
}

Result<PadLoop::Next, RunError> PadLoop::handle_key(const KeyEvent& key) {
    if (key.kind == KeyKind::Release) {
        return Next::Continue;
    }
    switch (key.key) {
        case Key::Escape:
            return Next::Quit;
        case Key::Backspace:
            return miss();
        case Key::Character:
            break;
        case Key::Enter:
        case Key::Other:
            return Next::Continue;
    }
    const char32_t c = key.character;
    if (c == U'q' || (c == U'c' && key.modifiers.control)) {
        return Next::Quit;
    }
    if (c >= U'1' && c <= U'8') {
        return hit(static_cast<std::size_t>(c - U'1'));
    }
    return Next::Continue;
}

Result<PadLoop::Next, RunError> PadLoop::hit(std::size_t pad_index) {
    // The sound goes first: it is what the player waits for, the picture can follow.
    play_(bank_.pads[pad_index], PLAY_VOLUME);
    const Instant now = clock_.now();
    const bool chain_goes_on =
        current_.kind == ScreenKind::Hit && time_between(last_flash_, now) < COMBO_WINDOW;
    current_ = ScreenState{
        .kind = ScreenKind::Hit,
        .combo = chain_goes_on ? next_combo(current_.combo) : 1,
        .pad_index = pad_index,
    };
    last_flash_ = now;
    TRY(draw_current());
    return Next::Continue;
}

Result<PadLoop::Next, RunError> PadLoop::miss() {
    play_(bank_.miss, PLAY_VOLUME);
    last_flash_ = clock_.now();
    current_.kind = ScreenKind::Miss;
    TRY(draw_current());
    return Next::Continue;
}

Result<void, RunError> PadLoop::fall_back_to_idle_if_due() {
    if (current_.kind == ScreenKind::Idle) {
        return {};
    }
    if (time_between(last_flash_, clock_.now()) <= HOLD_TIME) {
        return {};
    }
    current_.kind = ScreenKind::Idle;
    return draw_current();
}

Result<void, RunError> PadLoop::draw_current() {
    TRY(draw_(current_));
    return {};
}
