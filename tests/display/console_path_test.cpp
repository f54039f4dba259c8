// The console form of the commands, on a simulated console that refuses escape sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display/renderer.hpp"
#include "display/terminal_mode.hpp"
#include "display/terminal_writer.hpp"
#include "support/console_rig.hpp"
#include "support/fake_terminal.hpp"
#include "support/recording_rescue.hpp"

namespace {

// The low four bits are the text colour and the high four the background: 0xF on 0x1.
constexpr std::uint16_t BLUE_BACKGROUND_WHITE_TEXT = 0x1F;

// One console and TERM setting, with the answer the probe should give for it.
struct SupportCase {
    const char* name;
    bool can_open;
    // Bit 0x0004 is the console's escape sequence processing: 0x0007 has it on, 0x0003 has it off.
    std::uint32_t output_mode;
    bool refuses;
    const char* failing_call;  // or nullptr
    // Unset and empty are different cases: with a refusing console, no TERM means no support,
    // while an empty TERM still counts as support.
    std::optional<std::string> term;
    bool supported;
};

class EscapeSupportTest : public testing::TestWithParam<SupportCase> {};

TEST_P(EscapeSupportTest, AsksTheConsoleThenTheTerminalType) {
    const SupportCase& c = GetParam();
    SimulatedConsole console(80, 24, 0x07);
    console.can_open = c.can_open;
    console.active().mode = c.output_mode;
    console.refuses_escape_sequences = c.refuses;
    if (c.failing_call != nullptr) {
        console.fail_call(c.failing_call);
    }
    TableEnvironment environment;
    if (c.term) {
        environment = TableEnvironment{{"TERM", *c.term}};
    }
    TerminalProbe probe(environment, &console);
    EXPECT_EQ(probe.escape_sequences_supported(), c.supported);
    // The probe has to close whatever it opened, whether the console agreed, refused or failed a
    // call.
    EXPECT_EQ(console.open_handle_count(), 0);
}

// A console that has the mode on, or accepts it, settles the answer without TERM. After a refusal,
// a failed open or an unreadable mode, TERM decides: unset, "dumb" and the invalid UTF-8 "x\xff"
// give no, "xterm" gives yes. The last case has the mode on, but get_mode fails, so "dumb" wins.
INSTANTIATE_TEST_SUITE_P(
    Consoles, EscapeSupportTest,
    testing::Values(
        SupportCase{"already_on", true, 0x0007, false, nullptr, std::nullopt, true},
        SupportCase{"switched_on", true, 0x0003, false, nullptr, std::nullopt, true},
        SupportCase{"refused_no_term", true, 0x0003, true, nullptr, std::nullopt, false},
        SupportCase{"refused_dumb", true, 0x0003, true, nullptr, "dumb", false},
        SupportCase{"refused_xterm", true, 0x0003, true, nullptr, "xterm", true},
        SupportCase{"refused_empty_term", true, 0x0003, true, nullptr, "", true},
        SupportCase{"refused_bad_term", true, 0x0003, true, nullptr, "x\xff", false},
        SupportCase{"no_console_xterm", false, 0x0003, false, nullptr, "xterm", true},
        SupportCase{"no_console_no_term", false, 0x0003, false, nullptr, std::nullopt, false},
        SupportCase{"mode_unreadable", true, 0x0007, false, "get_mode", "dumb", false}),
    [](const testing::TestParamInfo<SupportCase>& info) { return info.param.name; });

TEST(EscapeSupport, AConsoleAlreadyOnIsNotWrittenAndOneSwitchedOnKeepsTheFlag) {
    SimulatedConsole on(80, 24, 0x07);
    on.active().mode = 0x0007;
    TableEnvironment environment;
    TerminalProbe on_probe(environment, &on);
    ASSERT_TRUE(on_probe.escape_sequences_supported());
    // With the flag already set, the probe only reads the mode.
    EXPECT_EQ(on.output_mode_writes, 0U);

    SimulatedConsole off(80, 24, 0x07);
    TerminalProbe off_probe(environment, &off);
    ASSERT_TRUE(off_probe.escape_sequences_supported());
    // The probe does not put the old mode back after trying the flag, so escape sequences stay on
    // for what is written next.
    EXPECT_EQ(off.active().mode, 0x0007U);
}

// A console that takes no escape sequences, with TERM unset: every command goes the console way.
class ConsolePath : public testing::Test, protected ConsoleRig {
  protected:
    ConsolePath() : ConsoleRig(BLUE_BACKGROUND_WHITE_TEXT, true) {
        // Settled before the tests watch the console calls.
        EXPECT_FALSE(probe.escape_sequences_supported());
    }
};

TEST_F(ConsolePath, ClearScreenFillsTheWholeBufferAndHomesTheCursor) {
    // A window smaller than the buffer: the scroll-back is cleared too.
    console.active().window = {0, 10, 79, 23};
    // Filling the cells with a foreign character and colour makes any cell the clear misses stand
    // out. Cleared cells must take the console's current attributes, not keep their own 0x4E.
    for (auto& cell : console.active().cells) {
        cell = {U'z', 0x4E};
    }
    console.active().cursor = {7, 7};
    ASSERT_TRUE(writer.clear_screen());
    for (const auto& cell : console.active().cells) {
        // Asserted so that a bad clear stops at its first wrong cell instead of reporting each
        // one.
        ASSERT_EQ(cell.character, U' ');
        ASSERT_EQ(cell.attributes, BLUE_BACKGROUND_WHITE_TEXT);
    }
    EXPECT_EQ(console.active().cursor, (ConsoleCoord{0, 0}));
    EXPECT_EQ(console.open_handle_count(), 0);
    // Nothing may go out as text here, since this console would not act on an escape sequence.
    EXPECT_TRUE(output.written.empty());
}

TEST_F(ConsolePath, MoveCursorRefusesPositionsBeyondTheConsolesRange) {
    ASSERT_TRUE(writer.move_cursor(5, 3));
    EXPECT_EQ(console.active().cursor, (ConsoleCoord{5, 3}));

    std::vector<std::string> journal;
    console.journal = &journal;
    // Console coordinates are signed 16-bit numbers, so 32768 does not fit. The writer has to fail
    // before the console call, which is why the journal is checked as well as the result.
    EXPECT_FALSE(writer.move_cursor(32768, 0));
    EXPECT_FALSE(writer.move_cursor(0, 32768));
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "set_cursor_position"), 0);
    // 32767 is still handed to the console, which decides.
    ASSERT_FALSE(writer.move_cursor(32767, 32767));
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "set_cursor_position"), 1);
}

TEST_F(ConsolePath, ColorsKeepTheBackgroundAndResetGoesBackToTheFirstRecorded) {
    console.active().attributes = 0x9E;  // intense blue background, yellow text
    ASSERT_TRUE(writer.set_foreground(HelpGrey{}));
    // Only the low four bits change: background 9 stays, and text colour E becomes 8.
    EXPECT_EQ(console.active().attributes, 0x98);
    ASSERT_TRUE(writer.set_foreground(Rgb{255, 255, 255}));
    EXPECT_EQ(console.active().attributes, 0x90);  // no 24-bit colour: black text
    ASSERT_TRUE(writer.reset_colors());
    // The colours go back to 0x9E, from before the first change, not to the 0x98 that the second
    // change replaced.
    EXPECT_EQ(console.active().attributes, 0x9E);
    // The record survives the reset, so later colour changes still lead back to the same colours.
    EXPECT_EQ(console_state.recorded_attributes(), 0x9E);
}

TEST_F(ConsolePath, ResetBeforeAnyColorDoesNothing) {
    std::vector<std::string> journal;
    console.journal = &journal;
    console.active().attributes = 0x2A;
    ASSERT_TRUE(writer.reset_colors());
    EXPECT_EQ(console.active().attributes, 0x2A);
    // The attributes alone would not show a call that wrote the same value again, so the journal
    // is checked too.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "set_text_attribute"), 0);
}

// Builds its own console and writer because NO_COLOR has to be in the environment the probe is
// given. The grey still arrives: 0x07 becomes 0x08.
TEST(ConsolePathNoColor, ColorSuppressionIsNotConsulted) {
    SimulatedConsole console(80, 24, 0x07);
    console.refuses_escape_sequences = true;
    TableEnvironment environment{{"NO_COLOR", "1"}};
    TerminalProbe probe(environment, &console);
    ConsoleState console_state;
    RecordingOutput output;
    TerminalWriter writer(output, probe, console_state);
    ASSERT_TRUE(writer.set_foreground(HelpGrey{}));
    EXPECT_EQ(console.active().attributes, 0x08);
}

TEST_F(ConsolePath, QueuedTextReachesTheConsoleBeforeEachConsoleCall) {
    std::vector<std::string> journal;
    console.journal = &journal;
    // Console and output share one journal, so the order between their calls can be compared.
    output.journal = &journal;
    ASSERT_TRUE(writer.print("ab"));
    ASSERT_TRUE(writer.move_cursor(5, 0));
    ASSERT_TRUE(writer.print("cd"));
    ASSERT_TRUE(writer.flush());
    // "ab" fills columns 0 and 1, and the move puts "cd" at column 5. Were "ab" still queued
    // during the move, it would land at column 5 as well.
    EXPECT_EQ(console.active().row_text(0).substr(0, 8), U"ab   cd ");
    const std::vector<std::string> expected = {"write", "flush", "open", "set_cursor_position",
                                               "close", "write", "flush"};
    EXPECT_EQ(journal, expected);
}

TEST_F(ConsolePath, EveryCommandButPrintAndFlushFlushesFirst) {
    ASSERT_TRUE(writer.print("x"));
    ASSERT_TRUE(writer.reset_colors());  // nothing recorded, yet the text goes out
    EXPECT_EQ(output.flushes, std::vector<std::string>{"x"});
}

TEST_F(ConsolePath, AFailedFlushStopsTheConsoleCall) {
    std::vector<std::string> journal;
    console.journal = &journal;
    // The first flush is the one hide_cursor() makes before its console call. The journal is
    // attached to the console alone, so an empty one means that not even a handle was opened.
    output.fail_flush_number = 1;
    auto result = writer.hide_cursor();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "recorded flush failed");
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(console.active().cursor_info.visible);
}

TEST_F(ConsolePath, AFailedConsoleCallIsTheCommandsErrorWithTheSystemCode) {
    // 1234 is an arbitrary code that must come back unchanged in os_code. The handle opened before
    // the failing call has to be closed on this way out too.
    console.fail_call("set_text_attribute", 1, 1234);
    auto result = writer.set_foreground(HelpGrey{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_code, 1234);
    EXPECT_EQ(console.open_handle_count(), 0);
}

TEST_F(ConsolePath, CursorVisibility) {
    ASSERT_TRUE(writer.hide_cursor());
    // Hiding and showing change only the visibility; the cursor size of 100 must be carried over
    // both times.
    EXPECT_EQ(console.active().cursor_info, (ConsoleCursorInfo{100, false}));
    ASSERT_TRUE(writer.show_cursor());
    EXPECT_EQ(console.active().cursor_info, (ConsoleCursorInfo{100, true}));
}

TEST_F(ConsolePath, AlternateScreenIsANewBufferAndMainScreenComesBackUntouched) {
    ASSERT_TRUE(writer.print("main text"));
    ASSERT_TRUE(writer.flush());
    // Remembered so that the way back is checked against the very buffer the text was printed on,
    // not just one that looks like it.
    const std::size_t main_index = console.active_index();
    ASSERT_TRUE(writer.switch_to_alternate_screen());
    EXPECT_NE(console.active_index(), main_index);
    ASSERT_TRUE(writer.print("pad"));
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(console.active().row_text(0).substr(0, 3), U"pad");
    ASSERT_TRUE(writer.switch_to_main_screen());
    EXPECT_EQ(console.active_index(), main_index);
    EXPECT_EQ(console.active().row_text(0).substr(0, 9), U"main text");
    // The new buffer's handle must not outlive the switch back.
    EXPECT_EQ(console.open_handle_count(), 0);
}

TEST_F(ConsolePath, AFailedAlternateScreenLeavesNoHandleOpen) {
    // The new buffer already exists when making it active fails, so its handle has to be closed on
    // the error path.
    console.fail_call("set_active_screen_buffer");
    EXPECT_FALSE(writer.switch_to_alternate_screen());
    EXPECT_EQ(console.open_handle_count(), 0);
    EXPECT_TRUE(writer.switch_to_main_screen());  // nothing to go back from
}

TEST_F(ConsolePath, EnterAndRestore) {
    FakeTerminalDevice device;
    RecordingRescue rescue;
    TerminalMode mode(writer, device, rescue);
    ASSERT_TRUE(mode.enter());
    // Buffer 0 is the one the console starts with and buffer 1 the one enter() creates. Both the
    // switch and the hidden cursor have to be undone by restore().
    EXPECT_EQ(console.active_index(), 1U);
    EXPECT_FALSE(console.active().cursor_info.visible);
    ASSERT_TRUE(mode.restore());
    EXPECT_EQ(console.active_index(), 0U);
    EXPECT_TRUE(console.active().cursor_info.visible);
    EXPECT_TRUE(output.written.empty());
}

// The program takes the screen over through one writer and gives it back through another:
// what the console path keeps is the console state's, not a writer's.
TEST_F(ConsolePath, WritersSharingTheConsoleStateGoBackToTheSameScreenAndColors) {
    console.active().attributes = 0x2A;
    {
        TerminalWriter first(output, probe, console_state);
        ASSERT_TRUE(first.switch_to_alternate_screen());
        ASSERT_TRUE(first.set_foreground(HelpGrey{}));
    }
    // The first writer is gone by now, and its end must not bring the main screen back.
    EXPECT_EQ(console.active_index(), 1U);
    TerminalWriter second(output, probe, console_state);
    // This writer has set no colour and switched no screen itself, so both ways back can only come
    // from the shared console state.
    ASSERT_TRUE(second.reset_colors());
    EXPECT_EQ(console.active().attributes, 0x2A);
    ASSERT_TRUE(second.switch_to_main_screen());
    EXPECT_EQ(console.active_index(), 0U);
    EXPECT_EQ(console.open_handle_count(), 0);
}

// A whole frame drawn the console way: what the console shows afterwards.
TEST_F(ConsolePath, AFrameShowsTheDigitAndTheHelpLine) {
    FakeTerminalDevice device;  // 80 by 24
    ASSERT_TRUE(draw_screen({ScreenKind::Hit, 3, 4}, writer, device));
    const auto& screen = console.active();
    const std::u32string filled = U"\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588";
    // Ten columns centred in 80 start at (80 - 10) / 2 = 35. Index 4 is the digit 5: row 9 shows
    // its top row "#####" and row 11 its third, "#### ".
    EXPECT_EQ(screen.row_text(9).substr(35, 10), filled);
    EXPECT_EQ(screen.row_text(11).substr(35, 10), filled.substr(0, 8) + U"  ");
    EXPECT_EQ(screen.at(35, 9).attributes, 0x10);  // black on the blue background
    // The 3 passed in is the count, two characters wide as "x3", so it starts at (80 - 2) / 2 =
    // 39.
    EXPECT_EQ(screen.row_text(15).substr(39, 2), U"x3");
    EXPECT_EQ(screen.row_text(22).substr(18, 42),
              U"1-8   \u00b7   backspace = miss   \u00b7   q to quit");
    // Grey text, 8, on the blue background, 1, which drawing leaves as it was.
    EXPECT_EQ(screen.at(18, 22).attributes, 0x18);
    EXPECT_EQ(screen.attributes, BLUE_BACKGROUND_WHITE_TEXT);  // reset at the end
    EXPECT_EQ(console.open_handle_count(), 0);
}

}  // namespace
