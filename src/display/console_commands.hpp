// The display commands carried out through console calls, for consoles that do not take
// escape sequences. Each acts on the active screen buffer, opened by name.
#pragma once

#include <cstdint>

#include "display/console_state.hpp"
#include "display/text_color.hpp"
#include "terminal/console_api.hpp"

// Foreground intensity alone: dark grey on the console's palette.
inline constexpr std::uint16_t CONSOLE_HELP_GREY = 0x0008;
// Background colour and background intensity, kept by every colour change.
inline constexpr std::uint16_t CONSOLE_BACKGROUND_BITS = 0x00F0;
inline constexpr std::uint32_t CONSOLE_CURSOR_SIZE = 100;
inline constexpr std::uint16_t CONSOLE_LARGEST_POSITION = 32767;

Result<void, IoError> console_clear_screen(ConsoleApi& console);
Result<void, IoError> console_move_cursor(ConsoleApi& console, std::uint16_t column,
                                          std::uint16_t row);
Result<void, IoError> console_set_foreground(ConsoleApi& console, ConsoleState& state,
                                             TextColor color);
Result<void, IoError> console_reset_colors(ConsoleApi& console, const ConsoleState& state);
Result<void, IoError> console_set_cursor_visible(ConsoleApi& console, bool visible);
Result<void, IoError> console_switch_to_alternate_screen(ConsoleApi& console, ConsoleState& state);
Result<void, IoError> console_switch_to_main_screen(ConsoleApi& console, ConsoleState& state);
