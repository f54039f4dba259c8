/*
 * Holds the glyphs as constant text rows and widens a row into block characters for the screen.
 * The lookups hand out references to these constants, so callers may keep them for as long as they
 * like.
 */
#include "display/block_font.hpp"

namespace {

constexpr auto DIGITS = std::to_array<Glyph>({
    {"  #  ", " ##  ", "  #  ", "  #  ", " ### "},
    {"#### ", "    #", " ### ", "#    ", "#####"},
    {"#### ", "    #", " ### ", "    #", "#### "},
    {"#   #", "#   #", "#####", "    #", "    #"},
    {"#####", "#    ", "#### ", "    #", "#### "},
    {" ### ", "#    ", "#### ", "#   #", " ### "},
    {"#####", "    #", "   # ", "  #  ", "  #  "},
    {" ### ", "#   #", " ### ", "#   #", " ### "},
});

constexpr Glyph MISS{"#   #", " # # ", "  #  ", " # # ", "#   #"};

constexpr std::string_view FILLED_CELL = "\u2588\u2588";
constexpr std::string_view EMPTY_CELL = "  ";

// UTF-8 continuation bytes have 10 as their top two bits.
bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

}  // namespace

bool BlockFont::has_digit(std::size_t pad_index) {
    return pad_index < DIGITS.size();
}

// The index is not checked here; has_digit tells beforehand whether it is in range.
const Glyph& BlockFont::digit(std::size_t pad_index) {
    return DIGITS[pad_index];
}

const Glyph& BlockFont::miss() {
    return MISS;
}

std::string expand_row(std::string_view row) {
    std::string text;
    // An upper bound, as a filled cell takes six bytes and an empty one two: "  #  " reserves 30
    // bytes and uses 14.
    text.reserve(row.size() * FILLED_CELL.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        // Continuation bytes belong to the character already expanded.
        if (is_utf8_continuation(row[i])) {
            continue;
        }
        text += row[i] == '#' ? FILLED_CELL : EMPTY_CELL;
    }
    return text;
}
