// Text between the program's UTF-8 and the UTF-16 of the Windows API.
#pragma once

#include <string>
#include <string_view>

// The halves of a UTF-16 surrogate pair, and the character a pair stands for.
constexpr bool is_high_surrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool is_low_surrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr char32_t code_point_of_pair(char32_t high, char32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// UTF-8 of UTF-16 text. An unpaired surrogate is kept as the three bytes it would take as
// a code point (the WTF-8 form), which is not valid UTF-8, so that checks for valid
// Unicode further on still see it.
std::string utf8_from_utf16(std::u16string_view text);

// UTF-16 of UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);
