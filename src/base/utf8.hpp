// The program's one UTF-8 decoder, fed a byte at a time. Well-formed UTF-8 only: a lead byte
// from C2 to F4, then the continuation bytes its length asks for, and no over-long form, no
// surrogate, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class Utf8Decoder {
  public:
    enum class Step : std::uint8_t {
        NeedMore,    // the byte starts or continues a character
        CodePoint,   // the byte completes one: code_point()
        NotALead,    // the byte starts no character
        Broken,      // the byte is no continuation: the character so far is broken and the
                     // byte is not used
        NotUnicode,  // the bytes are complete but over-long, a surrogate or too large
    };

    // Every step but NeedMore leaves the decoder ready for a new character.
    Step feed(unsigned char byte);
    bool in_character() const { return remaining_ > 0; }
    char32_t code_point() const { return value_; }

  private:
    std::size_t remaining_ = 0;
    char32_t value_ = 0;
    char32_t smallest_ = 0;
};

// Well-formed UTF-8 from end to end.
bool is_valid_utf8(std::string_view text);

// How many bytes at the end of `text` start a character that more bytes could still
// complete: what a writer that converts as it goes holds back for its next write.
std::size_t incomplete_utf8_tail(std::string_view text);

// Calls `take` with each character of `text`, in order. A byte that starts no well-formed
// character is one U+FFFD, and the bytes after it are read afresh.
template <class Take>
void for_each_code_point(std::string_view text, Take&& take) {
    std::size_t start = 0;
    while (start < text.size()) {
        Utf8Decoder decoder;
        std::size_t next = start;
        Utf8Decoder::Step step = Utf8Decoder::Step::NeedMore;
        while (step == Utf8Decoder::Step::NeedMore && next < text.size()) {
            step = decoder.feed(static_cast<unsigned char>(text[next++]));
        }
        if (step == Utf8Decoder::Step::CodePoint) {
            take(decoder.code_point());
            start = next;
        } else {
            take(U'\uFFFD');
            ++start;
        }
    }
}
