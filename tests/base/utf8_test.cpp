#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct TextCase {
    const char* name;
    std::string_view bytes;
    std::u32string characters;
};

class CodePoints : public testing::TestWithParam<TextCase> {};

// What a console is handed: each character whole, and U+FFFD for each byte that starts none.
TEST_P(CodePoints, AreEachCharacterOrOneReplacementPerByte) {
    std::u32string got;
    for_each_code_point(GetParam().bytes, [&got](char32_t value) { got += value; });
    EXPECT_EQ(got, GetParam().characters);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CodePoints,
    testing::Values(TextCase{"every_length", "a\u00b7\u2588\U0001F941", U"a\u00b7\u2588\U0001F941"},
                    TextCase{"empty", "", U""},
                    // A broken character is one U+FFFD for its lead byte; the bytes after it are
                    // read afresh.
                    TextCase{"broken", "\xe2\x82z", U"\uFFFD\uFFFDz"},
                    TextCase{"cut_at_the_end", "x\xe2\x82", U"x\uFFFD\uFFFD"},
                    TextCase{"stray_continuation", "\x80z", U"\uFFFDz"},
                    TextCase{"overlong", "\xe0\x80\xaf", U"\uFFFD\uFFFD\uFFFD"},
                    TextCase{"surrogate", "\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},
                    TextCase{"beyond_unicode", "\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// What a writer converting as it goes holds back for its next write: only a character that
// more bytes could still complete. C0, C1 and F5 to F7 start none, so they go out at once
// as U+FFFD instead of waiting for bytes that cannot help.
TEST(IncompleteUtf8Tail, HoldsOnlyACharacterMoreBytesCanComplete) {
    const struct {
        std::string_view bytes;
        std::size_t held;
    } cases[] = {
        {"", 0},
        {"a", 0},
        {"a\xc3", 1},
        {"\xe2\x82", 2},
        {"\xe2\x82\xac", 0},
        {"\xf0\x9f\xa5", 3},
        {"\xf0\x9f\xa5\x81", 0},
        {"\xc3\xa9\xe2", 1},
        {"\xe0\x80", 2},  // over-long, which shows only once whole
        {"\x80", 0},
        {"a\x80\x80\x80", 0},
        {"\xc3\x82\x82", 0},
        {"a\xc0", 0},
        {"a\xc1", 0},
        {"a\xf5", 0},
        {"\xf7\x80", 0},
        {"\xff", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(incomplete_utf8_tail(c.bytes), c.held);
    }
}

}  // namespace
