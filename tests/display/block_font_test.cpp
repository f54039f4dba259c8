/*
 * Checks the large block characters at two levels: the text expand_row makes of one row of cells,
 * and the glyph table itself. A '#' cell becomes two U+2588 and other characters become two
 * spaces. The glyph tests then run the real table through expand_row and compare its widths, byte
 * counts and overall picture.
 */
#include "display/block_font.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sound/sound_bank.hpp"

namespace {

std::string blocks(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "\u2588";
    }
    return text;
}

// Screen columns of expanded text: every U+2588 and every space is one column.
std::size_t columns(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have 10 as their top two bits, so skipping them counts
        // characters: the three bytes of U+2588 add one.
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) {
            ++count;
        }
    }
    return count;
}

struct ExpandCase {
    std::string row;
    std::string expected;
};

class ExpandRow : public testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandRow, BuildsTwoColumnsPerCharacter) {
    EXPECT_EQ(expand_row(GetParam().row), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExpandRow,
    testing::Values(ExpandCase{"", ""}, ExpandCase{"#####", blocks(10)},
                    ExpandCase{"#### ", blocks(8) + "  "},
                    ExpandCase{"    #", "        " + blocks(2)},
                    ExpandCase{" # # ", "  " + blocks(2) + "  " + blocks(2) + "  "},
                    // One character of several bytes is one cell.
                    ExpandCase{"\u00e9#", "  " + blocks(2)}, ExpandCase{"\u20ac", "  "},
                    ExpandCase{"\U0001F600#", "  " + blocks(2)}, ExpandCase{"\t", "  "},
                    ExpandCase{"a#", "  " + blocks(2)}));

// U+2588 is three bytes long, so a filled cell gives 6 bytes and an empty one 2: "#### " gives 4 *
// 6 + 2 = 26.
TEST(ExpandRow, WorkedExampleSizes) {
    EXPECT_EQ(expand_row("#####").size(), 30U);
    EXPECT_EQ(expand_row("#### ").size(), 26U);
    EXPECT_EQ(expand_row("    #").size(), 14U);
}

TEST(BlockFont, EveryGlyphIsFiveByFiveAndExpandsToTenColumns) {
    std::vector<Glyph> glyphs;
    for (std::size_t pad = 0; pad < PAD_CLIP_COUNT; ++pad) {
        glyphs.push_back(BlockFont::digit(pad));
    }
    glyphs.push_back(BlockFont::miss());
    for (const Glyph& glyph : glyphs) {
        for (const std::string_view row : glyph) {
            // Asserted because the unsigned 5 - filled below would wrap if a row had more than
            // five filled cells.
            ASSERT_EQ(row.size(), GLYPH_CELLS);
            EXPECT_EQ(row.find_first_not_of("# "), std::string_view::npos) << row;
            const std::string text = expand_row(row);
            EXPECT_EQ(columns(text), GLYPH_WIDTH) << row;
            const auto filled = static_cast<std::size_t>(std::count(row.begin(), row.end(), '#'));
            EXPECT_EQ(text.size(), 6 * filled + 2 * (5 - filled)) << row;
        }
    }
}

TEST(BlockFont, HasADigitForEveryPadClipAndNoMore) {
    for (std::size_t pad = 0; pad < PAD_CLIP_COUNT; ++pad) {
        EXPECT_TRUE(BlockFont::has_digit(pad)) << pad;
    }
    // Pads count from 0, so the count itself is the first index without a digit.
    EXPECT_FALSE(BlockFont::has_digit(PAD_CLIP_COUNT));
}

// The glyphs side by side, one picture: a wrong cell in the table shows here.
TEST(BlockFont, GlyphsShowTheirDigitsAndTheCross) {
    std::string picture;
    // Rows are the outer loop because the picture is built line by line across the glyphs. Pad 0
    // shows as 1, and the cross comes last with no bar after it.
    for (std::size_t row = 0; row < GLYPH_HEIGHT; ++row) {
        for (std::size_t pad = 0; pad < PAD_CLIP_COUNT; ++pad) {
            picture += BlockFont::digit(pad)[row];
            picture += '|';
        }
        picture += BlockFont::miss()[row];
        picture += '\n';
    }
    EXPECT_EQ(picture,
              "  #  |#### |#### |#   #|#####| ### |#####| ### |#   #\n"
              " ##  |    #|    #|#   #|#    |#    |    #|#   #| # # \n"
              "  #  | ### | ### |#####|#### |#### |   # | ### |  #  \n"
              "  #  |#    |    #|    #|    #|#   #|  #  |#   #| # # \n"
              " ### |#####|#### |    #|#### | ### |  #  | ### |#   #\n");
}

}  // namespace
