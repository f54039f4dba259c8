/*
 * Converts in both directions by way of whole code points: a loop takes one code point from the
 * source text and an append helper writes it in the other encoding. Surrogate pairs are joined
 * before UTF-8 is written and split again when UTF-16 is. Neither direction reports an error;
 * malformed input still gives output.
 */
#include "base/wide_text.hpp"

#include <cstdint>

#include "base/utf8.hpp"

namespace {

// Surrogates are not refused: U+D800 takes the three-byte branch, which gives the WTF-8 form.
// U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

void append_utf16(std::u16string& out, char32_t code_point) {
    if (code_point < 0x10000) {
        out += static_cast<char16_t>(code_point);
        return;
    }
    // U+1F600 leaves 0xF600: its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200, give
    // 0xDE00.
    code_point -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code_point >> 10));
    out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        // The bound is tested before the next unit is read, so a high surrogate at the end of the
        // text is written alone.
        if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            append_utf8(out, code_point_of_pair(unit, text[i + 1]));
            ++i;
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for_each_code_point(text, [&out](char32_t code_point) { append_utf16(out, code_point); });
    return out;
}
