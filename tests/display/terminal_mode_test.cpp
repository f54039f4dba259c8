#include "display/terminal_mode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_terminal.hpp"
#include "support/recording_output.hpp"

namespace {

class TerminalModeTest : public testing::Test {
  protected:
    TerminalModeTest() {
        device.journal = &journal;
        output.journal = &journal;
    }

    std::vector<std::string> journal;
    TableEnvironment environment;
    TerminalProbe probe{environment, nullptr};
    ConsoleState console_state;
    FakeTerminalDevice device;
    RecordingOutput output;
    TerminalWriter writer{output, probe, console_state};
};

TEST_F(TerminalModeTest, EnterTakesRawInputThenSendsBothModesInOneFlush) {
    ASSERT_TRUE(TerminalMode::enter(writer, device));
    EXPECT_EQ(journal, (std::vector<std::string>{"raw_input_on", "write", "write", "flush"}));
    EXPECT_EQ(output.flushes, std::vector<std::string>{"\x1b[?1049h\x1b[?25l"});
}

TEST_F(TerminalModeTest, RestoreFlushesBothModesBeforeRawInputGoesOff) {
    ASSERT_TRUE(TerminalMode::restore(writer, device));
    EXPECT_EQ(journal, (std::vector<std::string>{"write", "write", "flush", "raw_input_off"}));
    EXPECT_EQ(output.flushes, std::vector<std::string>{"\x1b[?25h\x1b[?1049l"});
}

TEST_F(TerminalModeTest, EnterStopsAtRawInput) {
    device.raw_on_fails = true;
    auto result = TerminalMode::enter(writer, device);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "raw_input_on failed");
    EXPECT_EQ(journal, std::vector<std::string>{"raw_input_on"});
}

TEST_F(TerminalModeTest, EnterStopsAtTheScreenSwitchAndLeavesRawInputOn) {
    output.fail_write_number = 1;
    ASSERT_FALSE(TerminalMode::enter(writer, device));
    EXPECT_EQ(journal, (std::vector<std::string>{"raw_input_on", "write"}));
}

TEST_F(TerminalModeTest, RestoreStopsAtAFailedFlushAndKeepsRawInput) {
    output.fail_flush_number = 1;
    ASSERT_FALSE(TerminalMode::restore(writer, device));
    EXPECT_EQ(journal, (std::vector<std::string>{"write", "write", "flush"}));
}

TEST_F(TerminalModeTest, RestoreReportsRawInputOff) {
    device.raw_off_fails = true;
    auto result = TerminalMode::restore(writer, device);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "raw_input_off failed");
}

}  // namespace
