/*
 * Checks how terminal bytes become key events, and that the result does not depend on how reads
 * cut the bytes up. A parser keeps an unfinished character or escape sequence between calls to
 * feed, which returns the events completed so far. An ESC that may be a key by itself stays
 * pending until expire_escape settles it, standing for the pause after which no more bytes are
 * expected. A table covers single inputs, separate tests cover the pause, and random input
 * compares whole feeding with feeding in pieces.
 */
#include "input/key_parser.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

InputEvent press(Key key, bool control = false, bool alt = false) {
    KeyEvent event;
    event.key = key;
    event.modifiers.control = control;
    event.modifiers.alt = alt;
    return event;
}

InputEvent ch(char32_t value, bool control = false, bool alt = false) {
    KeyEvent event;
    event.key = Key::Character;
    event.character = value;
    event.modifiers.control = control;
    event.modifiers.alt = alt;
    return event;
}

// OTHER_KEY is expected for a well-formed key with no name of its own, such as an arrow or Tab;
// OTHER is for bytes that form no key, such as broken UTF-8 or a sequence cut short.
const InputEvent OTHER_KEY = press(Key::Other);
const InputEvent OTHER = OtherEvent{};

struct ParseCase {
    const char* name;
    // A std::string rather than a C string, so that a case can hold a zero byte, as ctrl_space
    // does.
    std::string bytes;
    std::vector<InputEvent> events;
};

class KeyParserTable : public testing::TestWithParam<ParseCase> {};

// Each row must end on a finished key, because nothing here calls expire_escape: a trailing ESC
// would stay pending and give no event.
TEST_P(KeyParserTable, WholeAndByteByByteGiveTheSameEvents) {
    KeyParser whole;
    EXPECT_EQ(whole.feed(GetParam().bytes), GetParam().events);
    EXPECT_FALSE(whole.escape_pending());

    KeyParser split;
    std::vector<InputEvent> events;
    for (const char byte : GetParam().bytes) {
        for (auto& event : split.feed(std::string(1, byte))) {
            events.push_back(event);
        }
    }
    EXPECT_EQ(events, GetParam().events);
}

// Control bytes map back to the character they are typed with: 0x03 + 0x60 is 'c', 0x1C + 0x40 is
// the backslash. A malformed character gives one event for the bytes taken together, so E0 80 AF
// is one OTHER, while C0 AF is two because C0 can lead nothing. The byte that breaks a character
// or sequence is read afresh, as the q after E2 82. Some literals are split because a hex escape
// would otherwise swallow the digit after it.
INSTANTIATE_TEST_SUITE_P(
    Bytes, KeyParserTable,
    testing::Values(
        ParseCase{"digits", "18", {ch(U'1'), ch(U'8')}},
        ParseCase{"letters", "qQ c", {ch(U'q'), ch(U'Q'), ch(U' '), ch(U'c')}},
        ParseCase{"delete_is_backspace", "\x7f", {press(Key::Backspace)}},
        ParseCase{"ctrl_h_is_backspace", "\x08", {press(Key::Backspace)}},
        ParseCase{"ctrl_c", "\x03", {ch(U'c', true)}},
        ParseCase{"ctrl_a_and_ctrl_z", "\x01\x1a", {ch(U'a', true), ch(U'z', true)}},
        ParseCase{"carriage_return_is_enter", "\r", {press(Key::Enter)}},
        ParseCase{"line_feed_is_ctrl_j", "\n", {ch(U'j', true)}},
        ParseCase{"tab", "\t", {OTHER_KEY}},
        ParseCase{"ctrl_space", std::string(1, '\0'), {ch(U' ', true)}},
        ParseCase{"ctrl_backslash", "\x1c\x1f", {ch(U'\\', true), ch(U'_', true)}},
        ParseCase{"two_byte_utf8", "\xc3\xa9", {ch(U'\u00e9')}},
        ParseCase{"three_byte_utf8", "\xe2\x82\xac", {ch(U'\u20ac')}},
        ParseCase{"four_byte_utf8", "\xf0\x9f\x98\x80", {ch(U'\U0001F600')}},
        ParseCase{"stray_continuation",
                  "\x80"
                  "1",
                  {OTHER, ch(U'1')}},
        ParseCase{"overlong", "\xc0\xaf", {OTHER, OTHER}},
        ParseCase{"overlong_three", "\xe0\x80\xaf", {OTHER}},
        ParseCase{"surrogate", "\xed\xa0\x80", {OTHER}},
        ParseCase{"above_unicode", "\xf4\x90\x80\x80", {OTHER}},
        ParseCase{"not_a_lead", "\xff\xfe", {OTHER, OTHER}},
        ParseCase{"truncated_then_key", "\xe2\x82q", {OTHER, ch(U'q')}},
        ParseCase{"alt_letter", "\x1bq", {ch(U'q', false, true)}},
        ParseCase{"alt_digit",
                  "\x1b"
                  "3",
                  {ch(U'3', false, true)}},
        ParseCase{"alt_backspace", "\x1b\x7f", {press(Key::Backspace, false, true)}},
        ParseCase{"alt_utf8", "\x1b\xc3\xa9", {ch(U'\u00e9', false, true)}},
        ParseCase{"alt_ctrl_c", "\x1b\x03", {ch(U'c', true, true)}},
        ParseCase{"up_arrow", "\x1b[A", {OTHER_KEY}}, ParseCase{"f5", "\x1b[15~", {OTHER_KEY}},
        ParseCase{"shifted_arrow", "\x1b[1;2C5", {OTHER_KEY, ch(U'5')}},
        ParseCase{"ss3_f1",
                  "\x1bOP"
                  "2",
                  {OTHER_KEY, ch(U'2')}},
        ParseCase{"ss3_keypad", "\x1bOq", {OTHER_KEY}},
        ParseCase{"esc_esc_then_key", "\x1b\x1bq", {press(Key::Escape), ch(U'q', false, true)}},
        ParseCase{"sequence_broken_by_control", "\x1b[1\x03", {OTHER, ch(U'c', true)}},
        ParseCase{"sequence_broken_by_esc", "\x1b[2\x1b[B", {OTHER, OTHER_KEY}},
        ParseCase{"too_long_sequence", "\x1b[" + std::string(200, '1') + "~q", {OTHER, ch(U'q')}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(KeyParser, ALoneEscIsEscOnlyAfterThePause) {
    KeyParser parser;
    EXPECT_TRUE(parser.feed("\x1b").empty());
    EXPECT_TRUE(parser.escape_pending());
    EXPECT_EQ(parser.expire_escape(), std::vector<InputEvent>{press(Key::Escape)});
    EXPECT_FALSE(parser.escape_pending());
    // With the ESC already delivered, the bracket is a plain key and no longer opens a sequence.
    EXPECT_EQ(parser.feed("["), std::vector<InputEvent>{ch(U'[')});
}

// ESC [ and ESC O are ambiguous: they open sequences, but are also what Alt with that key sends.
// Only the pause decides, and the same parser must then start clean for the second pair.
TEST(KeyParser, IntroducersAloneAfterThePauseAreAltKeys) {
    KeyParser parser;
    EXPECT_TRUE(parser.feed("\x1b[").empty());
    EXPECT_TRUE(parser.escape_pending());
    EXPECT_EQ(parser.expire_escape(), std::vector<InputEvent>{ch(U'[', false, true)});
    EXPECT_TRUE(parser.feed("\x1bO").empty());
    EXPECT_EQ(parser.expire_escape(), std::vector<InputEvent>{ch(U'O', false, true)});
}

// After a parameter byte the input can no longer be an Alt key, so expiry must leave it alone. The
// pieces join into ESC [ 1 ; 5 D, which is one key.
TEST(KeyParser, ASequenceUnderWayIsKeptUntilItsEnd) {
    KeyParser parser;
    EXPECT_TRUE(parser.feed("\x1b[1").empty());
    EXPECT_FALSE(parser.escape_pending());
    EXPECT_TRUE(parser.expire_escape().empty());
    EXPECT_TRUE(parser.feed(";5").empty());
    EXPECT_EQ(parser.feed("D"), std::vector<InputEvent>{OTHER_KEY});
}

TEST(KeyParser, EveryEventIsAPress) {
    KeyParser parser;
    for (const auto& event : parser.feed("a\x7f\x1b[A\r\x03")) {
        ASSERT_TRUE(std::holds_alternative<KeyEvent>(event));
        EXPECT_EQ(std::get<KeyEvent>(event).kind, KeyKind::Press);
    }
}

// Random bytes in random pieces: never a crash, never more events than bytes, and the
// pieces do not change the outcome.
TEST(KeyParser, RandomBytesInRandomPiecesParseAlike) {
    // The fixed seed makes each run produce the same bytes, so a reported round can be reproduced.
    std::mt19937 random(20261214);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 64, '\0');
        for (char& byte : bytes) {
            // Lean towards the bytes that start and shape sequences.
            const unsigned pick = random() % 4;
            // A quarter of the picks are ESC and a quarter come from eight bytes that open, fill
            // or end sequences or belong to UTF-8; the rest take any value.
            byte = static_cast<char>(pick == 0   ? 0x1B
                                     : pick == 1 ? "[O;1~A\x80\xe2"[random() % 8]
                                                 : random() % 256);
        }
        KeyParser whole;
        const auto expected = whole.feed(bytes);
        // Each event uses up at least one byte. An ESC left pending at the end adds none, in
        // either parser.
        EXPECT_LE(expected.size(), bytes.size());
        KeyParser pieces;
        std::vector<InputEvent> events;
        std::size_t at = 0;
        while (at < bytes.size()) {
            // From 1 to 5 bytes, never 0, so the loop advances; substr shortens a last piece that
            // would run past the end.
            const std::size_t length = 1 + random() % 5;
            for (auto& event : pieces.feed(bytes.substr(at, length))) {
                events.push_back(event);
            }
            at += length;
        }
        ASSERT_EQ(events, expected) << "round " << round;
    }
}

}  // namespace
