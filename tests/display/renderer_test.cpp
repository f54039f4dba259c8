/*
 * Draws frames with draw_screen into a recording output and compares the exact bytes, cursor moves
 * and colours included. The terminal size comes from a fake device and the colour choice from a
 * table environment, so no real terminal is involved. Whole frames are pinned for hit, miss and
 * idle at 80 by 24; parameterised tests then vary the combo, the terminal size and the write that
 * fails. A good frame ends in exactly one flush, while a frame whose size query or write fails is
 * never flushed.
 */
#include "display/renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_terminal.hpp"
#include "support/recording_output.hpp"

namespace {

// Each block is three bytes in UTF-8 but one column on screen, so byte counts and column counts
// differ in the tests below. A filled glyph cell is two blocks.
std::string blocks(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "\u2588";
    }
    return text;
}

// The text is 44 bytes long, as each middle dot takes two. On 80 columns (80 - 44) / 2 = 18, which
// is column 19 in the one-based cursor move.
const std::string HELP = "1-8   \u00b7   backspace = miss   \u00b7   q to quit";
const std::string HELP_PART = "\x1b[38;5;8m\x1b[23;19H" + HELP + "\x1b[0m";

class Renderer : public testing::Test {
  protected:
    // Usable once per test: the output gathers everything written, and the check for a single
    // flush would fail on a second frame.
    std::string draw(const ScreenState& state, TerminalSize size = {80, 24}) {
        device.size = size;
        TerminalWriter writer(output, probe, console_state);
        auto result = draw_screen(state, writer, device);
        EXPECT_TRUE(result) << (result ? "" : result.error().text());
        EXPECT_EQ(output.flushes.size(), 1U);
        EXPECT_TRUE(output.unflushed().empty());
        return output.written;
    }

    // The probe is built from the environment, so the environment has to be declared before it.
    TableEnvironment environment;
    TerminalProbe probe{environment, nullptr};
    ConsoleState console_state;
    FakeTerminalDevice device;
    RecordingOutput output;
};

// Pad index 4 shows the digit 5, as indexes count from 0. The glyph is five rows of ten columns,
// and its gaps are written as spaces, not skipped. The counter comes before the colour reset and
// so shares the glyph's colour.
TEST_F(Renderer, HitFrameOn80By24) {
    const std::string expected =
        "\x1b[2J"
        "\x1b[38;2;137;187;243m"
        "\x1b[10;36H" +
        blocks(10) + "\x1b[11;36H" + blocks(2) +
        "        "
        "\x1b[12;36H" +
        blocks(8) +
        "  "
        "\x1b[13;36H"
        "        " +
        blocks(2) + "\x1b[14;36H" + blocks(8) +
        "  "
        "\x1b[16;40Hx3"
        "\x1b[0m" +
        HELP_PART;
    const std::string frame = draw({ScreenKind::Hit, 3, 4});
    EXPECT_EQ(frame, expected);
    // 4 bytes clear the screen, 19 set the colour, 40 move to the five rows, 110 draw them, 10
    // place and write the counter, 4 reset, and 65 make the help part.
    EXPECT_EQ(frame.size(), 252U);
}

// The combo and pad index are set to values that would show in a hit frame, so this also proves
// that idle ignores them.
TEST_F(Renderer, IdleFrameIsTheHelpLineAlone) {
    const std::string frame = draw({ScreenKind::Idle, 7, 5});
    EXPECT_EQ(frame, "\x1b[2J" + HELP_PART);
    EXPECT_EQ(frame.size(), 69U);
}

// The cross takes the same five rows and ten columns as a digit. Combo 9 would give a counter on a
// hit; here the reset follows the last row directly.
TEST_F(Renderer, MissFrameIsTheRedCrossWithoutCounter) {
    const std::string cross = "\x1b[10;36H" + blocks(2) + "      " + blocks(2) +
                              "\x1b[11;36H"
                              "  " +
                              blocks(2) + "  " + blocks(2) + "  " +
                              "\x1b[12;36H"
                              "    " +
                              blocks(2) + "    " +
                              "\x1b[13;36H"
                              "  " +
                              blocks(2) + "  " + blocks(2) + "  " + "\x1b[14;36H" + blocks(2) +
                              "      " + blocks(2);
    EXPECT_EQ(draw({ScreenKind::Miss, 9, 2}),
              "\x1b[2J\x1b[38;2;255;70;70m" + cross + "\x1b[0m" + HELP_PART);
}

struct RampCase {
    std::uint32_t combo;
    Rgb color;
};

class ComboRamp : public testing::TestWithParam<RampCase> {};

TEST_P(ComboRamp, MatchesTheColorTable) {
    const Rgb color = combo_color(GetParam().combo);
    EXPECT_EQ(color, GetParam().color)
        << int{color.red} << "," << int{color.green} << "," << int{color.blue};
}

// The ramp runs from combo 1 to combo 8 in seven equal steps, and fractions are cut off. For combo
// 2, red is 90 + 165 / 7 = 113.57, so 113, and green is 230 - 150 / 7 = 208.57, so 208. Combo 0
// takes the first colour, and everything above 8 keeps the last, up to the largest 32-bit value.
INSTANTIATE_TEST_SUITE_P(Combos, ComboRamp,
                         testing::Values(RampCase{0, {90, 230, 255}}, RampCase{1, {90, 230, 255}},
                                         RampCase{2, {113, 208, 249}}, RampCase{3, {137, 187, 243}},
                                         RampCase{4, {160, 165, 237}}, RampCase{5, {184, 144, 232}},
                                         RampCase{6, {207, 122, 226}}, RampCase{7, {231, 101, 220}},
                                         RampCase{8, {255, 80, 215}}, RampCase{9, {255, 80, 215}},
                                         RampCase{1000, {255, 80, 215}},
                                         RampCase{4294967295, {255, 80, 215}}));

TEST_F(Renderer, HitIsDrawnInItsRampColor) {
    EXPECT_NE(draw({ScreenKind::Hit, 6, 0}).find("\x1b[38;2;207;122;226m"), std::string::npos);
}

struct CounterCase {
    std::uint32_t combo;
    std::string counter;  // empty: none
};

class Counter : public testing::TestWithParam<CounterCase> {};

TEST_P(Counter, StandsCentredSixRowsBelowTheGlyphTop) {
    TableEnvironment environment;
    TerminalProbe probe(environment, nullptr);
    ConsoleState console_state;
    FakeTerminalDevice device;
    RecordingOutput output;
    TerminalWriter writer(output, probe, console_state);
    ASSERT_TRUE(draw_screen({ScreenKind::Hit, GetParam().combo, 0}, writer, device));
    // On 24 rows the glyph fills rows 10 to 14 and the help line is on row 23, so a move to row 16
    // can only belong to the counter.
    const auto at = output.written.find("\x1b[16;");
    if (GetParam().counter.empty()) {
        EXPECT_EQ(at, std::string::npos);
    } else {
        EXPECT_NE(output.written.find(GetParam().counter + "\x1b[0m"), std::string::npos);
        EXPECT_EQ(output.written.substr(at, GetParam().counter.size()), GetParam().counter);
    }
}

// Combos 0 and 1 show no counter. The column follows the length of the text: "x2" gives (80 - 2) /
// 2 = 39, so column 40, and "x10" gives 77 / 2 = 38, so column 39.
INSTANTIATE_TEST_SUITE_P(Combos, Counter,
                         testing::Values(CounterCase{0, ""}, CounterCase{1, ""},
                                         CounterCase{2, "\x1b[16;40Hx2"},
                                         CounterCase{10, "\x1b[16;39Hx10"},
                                         // 11 bytes: (80 - 11) / 2 = 34.
                                         CounterCase{4294967295, "\x1b[16;35Hx4294967295"}));

// Searching the whole frame for "x" works because neither the help text nor the escape sequences
// contain one.
TEST_F(Renderer, MissNeverShowsACounter) {
    EXPECT_EQ(draw({ScreenKind::Miss, 40, 0}).find('x'), std::string::npos);
}

struct SizeCase {
    const char* name;
    TerminalSize size;
    std::string glyph_top_left;  // the first glyph row's cursor move
    std::string counter;         // cursor move and text for combo 2
    std::string help;            // the help line's cursor move
};

class Layout : public testing::TestWithParam<SizeCase> {};

TEST_P(Layout, FollowsTheSize) {
    TableEnvironment environment;
    TerminalProbe probe(environment, nullptr);
    ConsoleState console_state;
    FakeTerminalDevice device;
    device.size = GetParam().size;
    RecordingOutput output;
    TerminalWriter writer(output, probe, console_state);
    ASSERT_TRUE(draw_screen({ScreenKind::Hit, 2, 7}, writer, device));
    const std::string& frame = output.written;
    // The first "m" followed by a cursor move ends the colour sequence, so the glyph's first move
    // starts one byte later.
    const auto glyph = frame.find("m\x1b[") + 1;
    EXPECT_EQ(frame.substr(glyph, GetParam().glyph_top_left.size()), GetParam().glyph_top_left);
    EXPECT_NE(frame.find(GetParam().counter + "\x1b[0m"), std::string::npos) << frame;
    EXPECT_NE(frame.find("\x1b[38;5;8m" + GetParam().help + HELP), std::string::npos) << frame;
    // Every glyph row is written in full, wherever it falls.
    // Digit 8 has 13 filled cells: 26 U+2588, each starting with byte E2.
    EXPECT_EQ(std::count(frame.begin(), frame.end(), '\xe2'), 26);
}

// Counting from 0, the glyph starts at row (rows - 5) / 2 and column (columns - 10) / 2, the
// counter is six rows lower, and the help line is on the last row but one. Cursor moves add 1.
// With 81 by 25 that gives 20 / 2 = 10 and 71 / 2 = 35, hence 11;36. A difference below zero
// counts as 0, so small sizes start at row or column 1 and do not wrap round. The counter may then
// lie below the screen, as on row 7 of a four-row terminal.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Layout,
    testing::Values(SizeCase{"standard", {80, 24}, "\x1b[10;36H", "\x1b[16;40Hx2", "\x1b[23;19H"},
                    SizeCase{"odd", {81, 25}, "\x1b[11;36H", "\x1b[17;40Hx2", "\x1b[24;19H"},
                    SizeCase{"narrow", {9, 24}, "\x1b[10;1H", "\x1b[16;4Hx2", "\x1b[23;1H"},
                    SizeCase{"low", {80, 4}, "\x1b[1;36H", "\x1b[7;40Hx2", "\x1b[3;19H"},
                    SizeCase{"six_rows", {80, 6}, "\x1b[1;36H", "\x1b[7;40Hx2", "\x1b[5;19H"},
                    SizeCase{"one_row", {43, 1}, "\x1b[1;17H", "\x1b[7;21Hx2", "\x1b[1;1H"},
                    SizeCase{"nothing", {0, 0}, "\x1b[1;1H", "\x1b[7;1Hx2", "\x1b[1;1H"},
                    SizeCase{"largest",
                             {65535, 65535},
                             "\x1b[32766;32763H",
                             "\x1b[32772;32767Hx2",
                             "\x1b[65534;32746H"}),
    [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// With NO_COLOR set, a colour change is still written, but as the bare reset ESC[m. The frame
// keeps its order and its text, and only the colour parameters go: 19 bytes become 3, and 9 become
// 3.
TEST(RendererNoColor, EveryColorBecomesAPlainReset) {
    TableEnvironment environment{{"NO_COLOR", "1"}};
    TerminalProbe probe(environment, nullptr);
    ConsoleState console_state;
    FakeTerminalDevice device;
    RecordingOutput output;
    TerminalWriter writer(output, probe, console_state);
    ASSERT_TRUE(draw_screen({ScreenKind::Hit, 3, 4}, writer, device));
    const std::string& frame = output.written;
    EXPECT_EQ(frame.substr(0, 15), "\x1b[2J\x1b[m\x1b[10;36H");
    EXPECT_EQ(frame.find("\x1b[38;"), std::string::npos);
    EXPECT_NE(frame.find("x3\x1b[0m\x1b[m\x1b[23;19H" + HELP + "\x1b[0m"), std::string::npos);
    EXPECT_EQ(frame.size(), 252U - 16 - 6);  // the two colours' parameters left out
}

// The size is asked for before the first write, so a failure leaves the old screen in place and
// does not clear it.
TEST_F(Renderer, AFailedSizeQueryWritesNothing) {
    device.size_fails = true;
    TerminalWriter writer(output, probe, console_state);
    auto result = draw_screen({ScreenKind::Hit, 3, 4}, writer, device);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_code, 25);
    EXPECT_TRUE(output.written.empty());
    EXPECT_TRUE(output.flushes.empty());
}

// The hit frame makes 19 writes; whichever fails ends the frame there, without a flush.
class FailingWrite : public testing::TestWithParam<int> {};

TEST_P(FailingWrite, EndsTheFrameWithoutFlush) {
    TableEnvironment environment;
    TerminalProbe probe(environment, nullptr);
    ConsoleState console_state;
    FakeTerminalDevice device;
    RecordingOutput output;
    std::vector<std::string> journal;
    output.journal = &journal;
    output.fail_write_number = GetParam();
    TerminalWriter writer(output, probe, console_state);
    auto result = draw_screen({ScreenKind::Hit, 3, 4}, writer, device);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "recorded write failed");
    // The failed write has an entry in the journal too, so the count equals its number, and one
    // more entry would mean that drawing went on.
    EXPECT_EQ(journal.size(), static_cast<std::size_t>(GetParam()));
    EXPECT_TRUE(output.flushes.empty());
}

// The upper bound of Range is left out, so this runs writes 1 to 19.
INSTANTIATE_TEST_SUITE_P(EveryWrite, FailingWrite, testing::Range(1, 20));

TEST_F(Renderer, AFailedFlushIsTheFramesError) {
    output.fail_flush_number = 1;
    TerminalWriter writer(output, probe, console_state);
    EXPECT_FALSE(draw_screen({ScreenKind::Idle, 0, 0}, writer, device));
}

// Index 8 is the first one without a glyph, since index 7 draws the digit 8. The program ends with
// code 101 and names the index; no error is returned to the caller.
TEST(RendererDeathTest, PadIndexWithoutGlyphIsFatal) {
    TableEnvironment environment;
    TerminalProbe probe(environment, nullptr);
    ConsoleState console_state;
    FakeTerminalDevice device;
    RecordingOutput output;
    TerminalWriter writer(output, probe, console_state);
    EXPECT_EXIT((void)draw_screen({ScreenKind::Hit, 1, 8}, writer, device),
                testing::ExitedWithCode(101), "pad index 8");
}

TEST_F(Renderer, PadIndexIsIgnoredOutsideHits) {
    EXPECT_EQ(draw({ScreenKind::Idle, 1, 99}).size(), 69U);
}

}  // namespace
