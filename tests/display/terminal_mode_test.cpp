// TerminalMode, the one owner of the taken-over terminal: the steps it takes, the ones it
// records, and the way back on every path, with the rescue told of each step in time.
#include "display/terminal_mode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_terminal.hpp"
#include "support/recording_output.hpp"
#include "support/recording_rescue.hpp"

namespace {

using Journal = std::vector<std::string>;

// What a full enter leaves in the shared journal. The rescue hears "taking" before the action
// itself, so an end between the two still finds the step recorded. The two "write" entries are the
// alternate screen and the hidden cursor, and the one "flush" sends both.
const Journal TAKE_ALL = {"taking raw input",
                          "raw_input_on",
                          "taking alternate screen",
                          "write",
                          "taking hidden cursor",
                          "write",
                          "flush"};
// The way back undoes the steps in reverse. Here the rescue is told after the action, not before:
// the screen steps count as given back once the flush has succeeded, and raw input once
// raw_input_off has returned, so a step stays recorded until it is really undone.
const Journal GIVE_ALL_BACK = {"write",
                               "write",
                               "flush",
                               "given back hidden cursor",
                               "given back alternate screen",
                               "raw_input_off",
                               "given back raw input"};

// The left side is taken by value, so joining TAKE_ALL and GIVE_ALL_BACK changes neither constant.
Journal operator+(Journal a, const Journal& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Device, output and rescue write into one journal, so a test can compare the order of calls
// across all three. The member order matters: writer is built from output, probe and
// console_state, and mode_ stands last so that it is destroyed first, while everything its end
// writes to still exists.
class TerminalModeTest : public testing::Test {
  protected:
    TerminalModeTest() {
        device.journal = &journal;
        output.journal = &journal;
        rescue.journal = &journal;
    }

    // A mode of its own, so that each test chooses when it ends.
    TerminalMode& mode() {
        // The mode is built at the first call and the same one is returned afterwards. A call
        // after end_mode() would build a fresh mode that holds nothing.
        if (!mode_) {
            mode_.emplace(writer, device, rescue);
        }
        return *mode_;
    }
    // Resetting the optional runs the mode's destructor at a chosen moment, so the test can still
    // look at the journal afterwards.
    void end_mode() { mode_.reset(); }
    // What the mode holds, as its rescue hears of it.
    bool taken(TerminalStep step) const { return (rescue.steps & step_bit(step)) != 0; }

    Journal journal;
    TableEnvironment environment;
    TerminalProbe probe{environment, nullptr};
    ConsoleState console_state;
    FakeTerminalDevice device;
    RecordingOutput output;
    RecordingRescue rescue;
    TerminalWriter writer{output, probe, console_state};

  private:
    std::optional<TerminalMode> mode_;
};

// Both screen sequences must reach the terminal in one piece, after raw input is on.
TEST_F(TerminalModeTest, EnterTakesRawInputThenSendsBothModesInOneFlush) {
    ASSERT_TRUE(mode().enter());
    EXPECT_EQ(journal, TAKE_ALL);
    EXPECT_EQ(output.flushes, std::vector<std::string>{"\x1b[?1049h\x1b[?25l"});
    for (const TerminalStep step :
         {TerminalStep::RawInput, TerminalStep::AlternateScreen, TerminalStep::HiddenCursor}) {
        EXPECT_TRUE(taken(step));
    }
}

// The bytes have to be out before raw input goes off, so the order is checked across output and
// device.
TEST_F(TerminalModeTest, RestoreFlushesBothModesBeforeRawInputGoesOff) {
    ASSERT_TRUE(mode().enter());
    ASSERT_TRUE(mode().restore());
    EXPECT_EQ(journal, TAKE_ALL + GIVE_ALL_BACK);
    // The cursor is shown before the alternate screen is left, the reverse of enter.
    EXPECT_EQ(output.flushes.back(), "\x1b[?25h\x1b[?1049l");
    EXPECT_EQ(rescue.steps, 0U);
    // Nothing is left to give back: the mode's end does nothing more.
    end_mode();
    EXPECT_EQ(journal, TAKE_ALL + GIVE_ALL_BACK);
}

// A mode that was not entered must leave the terminal alone by all three roads: restore, give_back
// and its own end.
TEST_F(TerminalModeTest, NothingTakenNothingGivenBack) {
    ASSERT_TRUE(mode().restore());
    mode().give_back();
    end_mode();
    EXPECT_EQ(journal, Journal{});
}

TEST_F(TerminalModeTest, EnterStopsAtRawInputAndHasNothingToGiveBack) {
    device.raw_on_fails = true;
    auto result = mode().enter();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "raw_input_on failed");
    mode().give_back();
    // The rescue was told of the step before the call failed, so it has to be told that the step
    // is gone. There is no raw_input_off, because raw input did not come on.
    EXPECT_EQ(journal, (Journal{"taking raw input", "raw_input_on", "given back raw input"}));
    EXPECT_EQ(rescue.steps, 0U);
}

TEST_F(TerminalModeTest, AHalfFinishedEnterGivesBackOnlyRawInput) {
    // Write 1 is the switch to the alternate screen, so enter fails with raw input already on.
    output.fail_write_number = 1;
    ASSERT_FALSE(mode().enter());
    // The failed step is withdrawn from the rescue at once, while raw input stays taken until
    // give_back() runs. The hidden cursor is not tried.
    EXPECT_EQ(journal, (Journal{"taking raw input", "raw_input_on", "taking alternate screen",
                                "write", "given back alternate screen"}));
    EXPECT_TRUE(taken(TerminalStep::RawInput));
    EXPECT_FALSE(taken(TerminalStep::AlternateScreen));
    journal.clear();
    mode().give_back();
    EXPECT_EQ(journal, (Journal{"raw_input_off", "given back raw input"}));
    EXPECT_EQ(output.written, "");
}

TEST_F(TerminalModeTest, AFailedEnterFlushLeavesEveryStepToGiveBack) {
    output.fail_flush_number = 1;
    ASSERT_FALSE(mode().enter());
    // Both writes went through before the flush failed, so the terminal may have received their
    // bytes. All three steps therefore stay recorded.
    EXPECT_EQ(rescue.steps, step_bit(TerminalStep::RawInput) |
                                step_bit(TerminalStep::AlternateScreen) |
                                step_bit(TerminalStep::HiddenCursor));
    journal.clear();
    end_mode();  // the end of the mode gives back what is still taken
    EXPECT_EQ(journal, GIVE_ALL_BACK);
    EXPECT_EQ(rescue.steps, 0U);
}

TEST_F(TerminalModeTest, RestoreStopsAtAFailedFlushAndKeepsWhatItCouldNotGiveBack) {
    ASSERT_TRUE(mode().enter());
    // Flush 1 belongs to enter, so flush 2 is the one in restore.
    output.fail_flush_number = 2;
    journal.clear();
    auto restored = mode().restore();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message, "recorded flush failed");
    // After the failed flush restore reports no step as given back and does not go on to raw
    // input.
    EXPECT_EQ(journal, (Journal{"write", "write", "flush"}));
    EXPECT_TRUE(taken(TerminalStep::RawInput));
    EXPECT_TRUE(taken(TerminalStep::AlternateScreen));
    // The way back after that failure sends the screen's bytes again, then raw input off.
    journal.clear();
    mode().give_back();
    EXPECT_EQ(journal, GIVE_ALL_BACK);
}

TEST_F(TerminalModeTest, RestoreReportsRawInputOff) {
    ASSERT_TRUE(mode().enter());
    device.raw_off_fails = true;
    auto result = mode().restore();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "raw_input_off failed");
    // The screen steps were flushed and reported before raw_input_off failed, so raw input is the
    // step that remains.
    EXPECT_TRUE(taken(TerminalStep::RawInput));
    EXPECT_FALSE(taken(TerminalStep::HiddenCursor));
}

TEST_F(TerminalModeTest, GiveBackTriesEveryStepWhateverFailsAndThenHoldsNothing) {
    ASSERT_TRUE(mode().enter());
    // Writes 1 and 2 were made by enter, so write 3 is the first one of give_back.
    output.fail_write_number = 3;  // showing the cursor
    device.raw_off_fails = true;
    journal.clear();
    mode().give_back();
    // The journal is the same as on a clean way back, although two of its actions fail: a failure
    // stops none of the later steps.
    EXPECT_EQ(journal, GIVE_ALL_BACK);
    EXPECT_EQ(output.flushes.back(), "\x1b[?1049l");
    // Failed steps are forgotten too, which is why the second give_back() below adds nothing to
    // the journal.
    EXPECT_EQ(rescue.steps, 0U);
    journal.clear();
    mode().give_back();
    EXPECT_EQ(journal, Journal{});
}

}  // namespace
