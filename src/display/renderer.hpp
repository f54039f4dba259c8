// draw_screen: one whole frame for a ScreenState (the digit in its combo colour or the miss
// cross, the combo counter, the help line), drawn from a cleared screen and flushed once.
#pragma once

#include <cstdint>
#include <string_view>

#include "display/screen_state.hpp"
#include "display/terminal_writer.hpp"
#include "terminal/terminal_device.hpp"

// Three spaces each side of each U+00B7 MIDDLE DOT: 44 bytes, 42 columns.
inline constexpr std::string_view HELP_TEXT =
    "1-8   \u00b7   backspace = miss   \u00b7   q to quit";

inline constexpr Rgb MISS_COLOR{255, 70, 70};
// The hit colours run from RAMP_START at combo 1 to RAMP_END at combo 8 and above.
inline constexpr Rgb RAMP_START{90, 230, 255};
inline constexpr Rgb RAMP_END{255, 80, 215};

// The colour of a hit: from light blue at combo 1 to pink at combo 8 and above.
Rgb combo_color(std::uint32_t combo);

// Draws through `writer`, sized by `device`.
Result<void, IoError> draw_screen(const ScreenState& state, TerminalWriter& writer,
                                  TerminalDevice& device);
