// The escape-sequence form of every command, and the once-per-process probe.
#include "display/terminal_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/fake_terminal.hpp"
#include "support/recording_output.hpp"

namespace {

// One command and the exact bytes it must append. The name becomes part of the test's name, so it
// has to be unique and made of letters, digits and underscores.
struct CommandCase {
    const char* name;
    std::function<Result<void, IoError>(TerminalWriter&)> command;
    std::string bytes;
};

class EscapeForm : public testing::TestWithParam<CommandCase> {};

// Each case gets its own writer and output, so the written text is what this one command added.
// The environment has no NO_COLOR, which lets the color cases show their full sequences.
TEST_P(EscapeForm, AppendsExactlyItsBytesAndLeavesThemBuffered) {
    TableEnvironment environment;
    TerminalProbe probe(environment, nullptr);
    ConsoleState console_state;
    RecordingOutput output;
    TerminalWriter writer(output, probe, console_state);
    ASSERT_TRUE(GetParam().command(writer));
    EXPECT_EQ(output.written, GetParam().bytes);
    // A command that flushed by itself would break the single flush that TerminalMode relies on
    // for its screen steps.
    EXPECT_TRUE(output.flushes.empty());
}

// move_cursor takes a 0-based column and then a row, while the sequence wants a 1-based row first:
// (35, 9) becomes row 10, column 36. In the wrapping case column 65535 plus 1 is 0 in 16 bits, and
// row 65534 plus 1 is 65535.
INSTANTIATE_TEST_SUITE_P(
    Commands, EscapeForm,
    testing::Values(
        CommandCase{"clear", [](TerminalWriter& w) { return w.clear_screen(); }, "\x1b[2J"},
        CommandCase{"home", [](TerminalWriter& w) { return w.move_cursor(0, 0); }, "\x1b[1;1H"},
        CommandCase{"column_then_row", [](TerminalWriter& w) { return w.move_cursor(35, 9); },
                    "\x1b[10;36H"},
        // The 1-based count wraps at 16 bits, like the position it comes from.
        CommandCase{"wraps", [](TerminalWriter& w) { return w.move_cursor(65535, 65534); },
                    "\x1b[65535;0H"},
        CommandCase{"rgb",
                    [](TerminalWriter& w) {
                        // Three different values, so swapped channels would show in the bytes.
                        return w.set_foreground(Rgb{137, 187, 243});
                    },
                    "\x1b[38;2;137;187;243m"},
        CommandCase{"rgb_zeros",
                    [](TerminalWriter& w) {
                        // Zero is written as a digit and small values get no padding: 0, 8 and 255
                        // become 0;8;255.
                        return w.set_foreground(Rgb{0, 8, 255});
                    },
                    "\x1b[38;2;0;8;255m"},
        CommandCase{"grey", [](TerminalWriter& w) { return w.set_foreground(HelpGrey{}); },
                    "\x1b[38;5;8m"},
        CommandCase{"reset", [](TerminalWriter& w) { return w.reset_colors(); }, "\x1b[0m"},
        CommandCase{"print", [](TerminalWriter& w) { return w.print("x3 \u2588"); }, "x3 \u2588"},
        CommandCase{"hide", [](TerminalWriter& w) { return w.hide_cursor(); }, "\x1b[?25l"},
        CommandCase{"show", [](TerminalWriter& w) { return w.show_cursor(); }, "\x1b[?25h"},
        CommandCase{"alternate", [](TerminalWriter& w) { return w.switch_to_alternate_screen(); },
                    "\x1b[?1049h"},
        CommandCase{"main", [](TerminalWriter& w) { return w.switch_to_main_screen(); },
                    "\x1b[?1049l"}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// Two commands gather in the buffer and leave together, in the order they were called.
TEST(EscapeForm, OnlyFlushHandsBytesOn) {
    TableEnvironment environment;
    TerminalProbe probe(environment, nullptr);
    ConsoleState console_state;
    RecordingOutput output;
    TerminalWriter writer(output, probe, console_state);
    ASSERT_TRUE(writer.clear_screen());
    ASSERT_TRUE(writer.print("ab"));
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(output.flushes, std::vector<std::string>{"\x1b[2Jab"});
}

// The error of the write underneath has to arrive through the command with its system code intact.
TEST(EscapeForm, FailedWriteIsTheCommandsError) {
    TableEnvironment environment;
    TerminalProbe probe(environment, nullptr);
    ConsoleState console_state;
    RecordingOutput output;
    // Write 1 is the one that hide_cursor makes.
    output.fail_write_number = 1;
    TerminalWriter writer(output, probe, console_state);
    auto result = writer.hide_cursor();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_code, 5);
}

// One value of NO_COLOR and whether it turns colors off. An empty optional means that the variable
// is not set at all, which differs from being set to some text.
struct ColorCase {
    const char* name;
    std::optional<std::string> no_color;
    bool suppressed;
};

class NoColor : public testing::TestWithParam<ColorCase> {};

TEST_P(NoColor, DecidesTheColorText) {
    TableEnvironment environment;
    // The table is filled before the probe is built on it; an unset case leaves it without the
    // variable.
    if (GetParam().no_color) {
        environment = TableEnvironment{{"NO_COLOR", *GetParam().no_color}};
    }
    TerminalProbe probe(environment, nullptr);
    ConsoleState console_state;
    RecordingOutput output;
    TerminalWriter writer(output, probe, console_state);
    // Both kinds of foreground go through the same decision, so both are sent.
    ASSERT_TRUE(writer.set_foreground(Rgb{1, 2, 3}));
    ASSERT_TRUE(writer.set_foreground(HelpGrey{}));
    ASSERT_TRUE(writer.reset_colors());
    // With colors suppressed each foreground command still writes a sequence, but one without
    // parameters. reset_colors() is the same either way.
    EXPECT_EQ(output.written, GetParam().suppressed ? "\x1b[m\x1b[m\x1b[0m"
                                                    : "\x1b[38;2;1;2;3m\x1b[38;5;8m\x1b[0m");
}

// A value that is not valid UTF-8 does not suppress colors. The bytes \xff\xfe cannot occur in
// UTF-8, and \xed\xa0\x80 would encode the surrogate U+D800, which UTF-8 forbids. A valid
// character outside ASCII does suppress them.
INSTANTIATE_TEST_SUITE_P(Values, NoColor,
                         testing::Values(ColorCase{"unset", std::nullopt, false},
                                         ColorCase{"empty", "", false}, ColorCase{"one", "1", true},
                                         ColorCase{"word", "yes please", true},
                                         ColorCase{"unicode", "\u00e9", true},
                                         ColorCase{"not_unicode", "\xff\xfe", false},
                                         ColorCase{"lone_surrogate", "\xed\xa0\x80", false}),
                         [](const testing::TestParamInfo<ColorCase>& info) {
                             return info.param.name;
                         });

// With no console given, the probe answers yes and TERM does not change that, even for a type that
// usually means no escape sequences.
TEST(TerminalProbe, PosixAlwaysUsesEscapeSequencesWhateverTheTerminalType) {
    TableEnvironment environment{{"TERM", "dumb"}};
    TerminalProbe probe(environment, nullptr);
    EXPECT_TRUE(probe.escape_sequences_supported());
}

}  // namespace
