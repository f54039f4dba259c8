/*
 * Decodes the text one code point at a time and stops at the first malformed one; empty text is
 * valid.
 */
#include "display/utf8.hpp"

#include <cstddef>
#include <cstdint>

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t value = 0;
        char32_t smallest = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0U) == 0xC0U) {
            length = 2;
            value = lead & 0x1FU;
            smallest = 0x80;
        } else if ((lead & 0xF0U) == 0xE0U) {
            length = 3;
            value = lead & 0x0FU;
            smallest = 0x800;
        } else if ((lead & 0xF8U) == 0xF0U) {
            length = 4;
            value = lead & 0x07U;
            smallest = 0x10000;
        } else {
            // A continuation byte where a lead belongs, or a byte from 0xF8 up.
            return false;
        }
        // Keeps the reads of text[i + k] inside the text; `i` is below the size, so the
        // subtraction cannot wrap.
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0U) != 0x80U) {
                return false;
            }
            // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
            value = (value << 6U) | (next & 0x3FU);
        }
        // `smallest` catches over-long forms: C0 80 decodes to 0, below 0x80.
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}
