// BlockFont: the nine large glyphs flashed in the middle of the screen (digits 1 to 8 and
// the miss cross), and expand_row, which turns one glyph row into printable block text.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// Five rows of five cells, top to bottom; "#" is a filled cell, a space an empty one.
using Glyph = std::array<std::string_view, 5>;

inline constexpr std::size_t GLYPH_CELLS = 5;
inline constexpr std::size_t GLYPH_WIDTH = 10;  // columns on screen: every cell is two wide
inline constexpr std::size_t GLYPH_HEIGHT = 5;

class BlockFont {
  public:
    // Whether there is a digit for the pad: one for each of the eight pads.
    static bool has_digit(std::size_t pad_index);
    // The digit shown for a pad: pad index 0 is the digit 1. The caller keeps to pads that
    // have one.
    static const Glyph& digit(std::size_t pad_index);
    static const Glyph& miss();
};

// Each "#" becomes two U+2588 FULL BLOCK characters, every other character (a whole UTF-8
// code point) two spaces, so empty cells overwrite what stood beneath them.
std::string expand_row(std::string_view row);
