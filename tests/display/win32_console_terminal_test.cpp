// Raw input and the window size through the console calls, on a simulated console.
#include <gtest/gtest.h>

#include "support/simulated_console.hpp"
#include "terminal/console_terminal_win32.hpp"

namespace {

// The low three input mode bits, which in Win32 are processed input (1), line input (2) and echo
// (4).
constexpr std::uint32_t COOKED_BITS = 0x0007;

TEST(ConsoleTerminal, RawInputClearsOnlyTheThreeCookedBits) {
    SimulatedConsole console(80, 24, 0x07);
    console.input_mode = 0x01F7;
    const auto terminal = make_console_terminal(console);
    ASSERT_TRUE(terminal->raw_input_on().ok());
    // 0x01F7 becomes 0x01F0: the bits above the three must survive, since the console keeps other
    // settings there.
    EXPECT_EQ(console.input_mode, 0x01F7U & ~COOKED_BITS);
    EXPECT_EQ(console.open_handle_count(), 0);
}

TEST(ConsoleTerminal, RawInputOffSetsAllThreeBitsWhateverTheyWereBefore) {
    SimulatedConsole console(80, 24, 0x07);
    // Starts at 0x0012, falls to 0x0010 when raw input goes on, and ends at 0x0017 rather than
    // 0x0012: switching off sets the bits without remembering what they were.
    console.input_mode = 0x0010 | 0x0002;  // echo and processed input were off at start
    const auto terminal = make_console_terminal(console);
    ASSERT_TRUE(terminal->raw_input_on().ok());
    ASSERT_TRUE(terminal->raw_input_off().ok());
    EXPECT_EQ(console.input_mode, 0x0010U | COOKED_BITS);
    EXPECT_EQ(console.open_handle_count(), 0);
}

TEST(ConsoleTerminal, SizeIsTheVisibleWindowNotTheBuffer) {
    SimulatedConsole console(120, 300, 0x07);
    // The edges are inclusive, so the width is 99 - 0 + 1 = 100 and the height 279 - 250 + 1 = 30,
    // although the buffer is 120 by 300.
    console.active().window = ConsoleRect{0, 250, 99, 279};
    const auto terminal = make_console_terminal(console);
    const auto size = terminal->terminal_size();
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(*size, (TerminalSize{100, 30}));
    EXPECT_EQ(console.open_handle_count(), 0);
}

TEST(ConsoleTerminal, NoConsoleFailsWithTheSystemsError) {
    SimulatedConsole console(80, 24, 0x07);
    // Making the terminal still works without a console; the failure shows in each call's own
    // result.
    console.can_open = false;
    const auto terminal = make_console_terminal(console);
    EXPECT_FALSE(terminal->raw_input_on().ok());
    EXPECT_FALSE(terminal->raw_input_off().ok());
    EXPECT_FALSE(terminal->terminal_size().ok());
}

TEST(ConsoleTerminal, FailedModeWriteIsReportedAndTheHandleClosed) {
    SimulatedConsole console(80, 24, 0x07);
    // The 6 is the code that must come back as os_code. The early return must still close the
    // handle, or the open count would stay above zero.
    console.fail_call("set_mode", 1, 6);
    const auto terminal = make_console_terminal(console);
    const auto switched = terminal->raw_input_on();
    ASSERT_FALSE(switched.ok());
    EXPECT_EQ(switched.error().os_code, 6);
    EXPECT_EQ(console.open_handle_count(), 0);
}

}  // namespace
