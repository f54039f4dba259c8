/*
 * Decodes UTF-8 by letting the lead byte set how many continuation bytes must follow and the
 * smallest value that length may encode; each later byte adds six bits. The two helpers run
 * decoders over whole text, one to judge it and one to find an unfinished end.
 */
#include "base/utf8.hpp"

#include <algorithm>

Utf8Decoder::Step Utf8Decoder::feed(unsigned char byte) {
    if (remaining_ == 0) {
        if (byte < 0x80) {
            value_ = byte;
            return Step::CodePoint;
        }
        // C0 and C1 could begin only over-long forms, and F5 upward only values above U+10FFFF.
        if (byte < 0xC2 || byte > 0xF4) {
            return Step::NotALead;
        }
        if (byte < 0xE0) {
            remaining_ = 1;
            value_ = byte & 0x1FU;
            smallest_ = 0x80;
        } else if (byte < 0xF0) {
            remaining_ = 2;
            value_ = byte & 0x0FU;
            smallest_ = 0x800;
        } else {
            remaining_ = 3;
            value_ = byte & 0x07U;
            smallest_ = 0x10000;
        }
        return Step::NeedMore;
    }
    if ((byte & 0xC0U) != 0x80U) {
        remaining_ = 0;
        return Step::Broken;
    }
    // For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    value_ = (value_ << 6U) | (byte & 0x3FU);
    if (--remaining_ > 0) {
        return Step::NeedMore;
    }
    // Checked once whole, so a wrong character is one failure however long it is.
    if (value_ < smallest_ || value_ > 0x10FFFF || (value_ >= 0xD800 && value_ <= 0xDFFF)) {
        return Step::NotUnicode;
    }
    return Step::CodePoint;
}

bool is_valid_utf8(std::string_view text) {
    Utf8Decoder decoder;
    for (const char c : text) {
        const Utf8Decoder::Step step = decoder.feed(static_cast<unsigned char>(c));
        if (step != Utf8Decoder::Step::NeedMore && step != Utf8Decoder::Step::CodePoint) {
            return false;
        }
    }
    return !decoder.in_character();
}

std::size_t incomplete_utf8_tail(std::string_view text) {
    // A character is at most four bytes: an unfinished one starts among the last three.
    const std::size_t look = std::min<std::size_t>(text.size(), 3);
    // For text ending in E2 82, the last byte alone is no lead, but the last two leave the decoder
    // inside a character, so the answer is 2.
    for (std::size_t back = 1; back <= look; ++back) {
        Utf8Decoder decoder;
        for (const char c : text.substr(text.size() - back)) {
            decoder.feed(static_cast<unsigned char>(c));
        }
        if (decoder.in_character()) {
            return back;
        }
    }
    return 0;
}
