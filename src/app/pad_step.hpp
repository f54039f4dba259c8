// The pad's rules as a step: what an input event asks of the pad, and how the screen
// follows hits, misses and the passing of time. Values in, values out: the interactive run
// waits, reads, plays and draws around it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "app/clock.hpp"
#include "display/screen_state.hpp"
#include "input/input.hpp"

// The longest wait for input; an empty wait is the pad's only clock tick.
inline constexpr std::chrono::nanoseconds INPUT_WAIT{80'000'000};
// A hit or miss stays on screen until strictly more than this has passed.
inline constexpr std::chrono::nanoseconds HOLD_TIME{1'500'000'000};
// A hit continues the chain only if strictly less than this has passed.
inline constexpr std::chrono::nanoseconds COMBO_WINDOW{1'500'000'000};

// What one input asks of the pad; decided from the event alone, so that a clip can start
// before anything else is done.
struct PadCommand {
    enum class Kind : std::uint8_t {
        Tick,    // an empty wait: time has passed
        Ignore,  // releases, other keys, other events
        Quit,    // q, Esc, Ctrl+C
        Redraw,  // the window changed size
        Hit,     // keys 1 to 8: plays the pad's clip
        Miss,    // Backspace: plays the miss clip
    };
    Kind kind = Kind::Ignore;
    std::size_t pad_index = 0;  // Hit only: key "1" is pad 0

    friend bool operator==(const PadCommand&, const PadCommand&) = default;
};

PadCommand command_for(const InputEvent& event);

// The pad between steps: what the screen shows, and when the last hit or miss came.
struct PadState {
    ScreenState screen;
    Instant last_flash{};

    friend bool operator==(const PadState&, const PadState&) = default;
};

// Idle, as if the last flash had just run out at `now`.
PadState starting_state(Instant now);

struct PadStep {
    PadState state;
    bool draw = false;  // the screen must be drawn again
};

// The pad after `command` came at `now`.
PadStep step(const PadState& state, const PadCommand& command, Instant now);

// The combo after one more hit in the chain; it stops at the largest value.
std::uint32_t next_combo(std::uint32_t combo);
