// The escape sequences of the terminal's modes (xterm private modes 25 and 1049): written by
// the terminal writer's commands, and put together by the terminal rescue from the same bytes.
#pragma once

#include <string_view>

inline constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
inline constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
inline constexpr std::string_view ALTERNATE_SCREEN = "\x1b[?1049h";
inline constexpr std::string_view MAIN_SCREEN = "\x1b[?1049l";
