// The way back on a console: the terminal mode's after a failure, and the terminal rescue's
// when the process ends without going the program's own way, by console calls or by escape
// sequences, on a simulated console.
#include "display/console_rescue.hpp"

#include <gtest/gtest.h>

#include <string>

#include "display/terminal_mode.hpp"
#include "support/console_rig.hpp"

namespace {

constexpr std::uint32_t FRESH_INPUT_MODE = 0x01F7;
constexpr std::uint32_t RAW_INPUT_MODE = 0x01F0;

std::string rescue_output;

long record_output(int fd, const char* data, std::size_t size) {
    rescue_output += "fd " + std::to_string(fd) + ": " + std::string(data, size);
    return static_cast<long>(size);
}

class ConsoleRescueTest : public testing::Test, protected ConsoleRig {
  protected:
    explicit ConsoleRescueTest(bool refuses_escape_sequences = true)
        : ConsoleRig(0x07, refuses_escape_sequences) {
        console.input_mode = FRESH_INPUT_MODE;
        rescue_output.clear();
    }

    // Takes the terminal over as the program does; the device stands in for the console's
    // raw input, which the console then shows as the program leaves it.
    void take_over() {
        ASSERT_TRUE(mode.enter());
        console.input_mode = RAW_INPUT_MODE;
    }

    FakeTerminalDevice device;
    ConsoleRescue rescue{console, console_state, probe, record_output};
    TerminalMode mode{writer, device, rescue};
};

class ConsoleRescueWithEscapes : public ConsoleRescueTest {
  protected:
    ConsoleRescueWithEscapes() : ConsoleRescueTest(false) {}
};

TEST_F(ConsoleRescueTest, PutsTheScreenBufferAndTheInputModeBackByConsoleCalls) {
    take_over();
    ASSERT_EQ(console.active_index(), 1U);
    ASSERT_FALSE(console.active().cursor_info.visible);
    rescue.rescue();
    EXPECT_EQ(console.active_index(), 0U);
    EXPECT_TRUE(console.active().cursor_info.visible);
    EXPECT_EQ(console.input_mode, FRESH_INPUT_MODE);
    EXPECT_EQ(rescue_output, "");
}

TEST_F(ConsoleRescueTest, AFailureAfterEnterGivesTheScreenBufferBack) {
    take_over();
    console.fail_call("set_cursor_info");  // showing the cursor fails: the rest goes on
    mode.give_back();
    EXPECT_EQ(console.active_index(), 0U);
    EXPECT_TRUE(console.active().cursor_info.visible);
    EXPECT_EQ(console.open_handle_count(), 0);
    EXPECT_EQ(rescue.steps(), 0U);
}

TEST_F(ConsoleRescueTest, AHalfFinishedTakeoverGetsOnlyItsInputModeBack) {
    console.fail_call("create_screen_buffer");
    ASSERT_FALSE(mode.enter());
    console.input_mode = RAW_INPUT_MODE;
    rescue.rescue();
    EXPECT_EQ(console.input_mode, FRESH_INPUT_MODE);
    EXPECT_EQ(console.buffer_count(), 1U);
    EXPECT_EQ(console.active_index(), 0U);
}

TEST_F(ConsoleRescueTest, HoldsNothingOnceTheTerminalIsGivenBack) {
    take_over();
    ASSERT_TRUE(mode.restore());
    EXPECT_EQ(rescue.steps(), 0U);
    EXPECT_EQ(console.open_handle_count(), 0);
    console.input_mode = RAW_INPUT_MODE;  // changed since by someone else: not the rescue's
    rescue.rescue();
    EXPECT_EQ(console.input_mode, RAW_INPUT_MODE);
}

TEST_F(ConsoleRescueTest, AnUnreadableConsoleInputIsNotPutBack) {
    console.fail_call("get_mode");
    take_over();
    rescue.rescue();
    EXPECT_EQ(console.input_mode, RAW_INPUT_MODE);
    EXPECT_EQ(console.active_index(), 0U);  // the screen comes back all the same
}

TEST_F(ConsoleRescueWithEscapes, WritesTheQuitKeysBytesToStandardOutput) {
    take_over();
    rescue.rescue();
    EXPECT_EQ(rescue_output, "fd 1: \x1b[?25h\x1b[?1049l");
    EXPECT_EQ(console.input_mode, FRESH_INPUT_MODE);
}

}  // namespace
