// The program's run put together from its real pieces (audio output, terminal mode, pad
// loop, renderer) on a scripted device layer, a recording terminal and scripted input:
// what is taken and given back, and in which order, on every path.
#include "app/interactive_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_terminal.hpp"
#include "support/recording_output.hpp"
#include "support/recording_rescue.hpp"
#include "support/sample_clip.hpp"
#include "support/simulated_audio_host.hpp"

namespace {

// Switches to the alternate screen, then hides the cursor; RESTORE_BYTES undoes the two in reverse
// order.
const std::string ENTER_BYTES = "\x1b[?1049h\x1b[?25l";
const std::string RESTORE_BYTES = "\x1b[?25h\x1b[?1049l";

// Steps of the journal, with runs of writes counted as one.
using Steps = std::vector<std::string>;
// Raw input comes on before anything is written and, in RESTORE, goes off after the last flush.
const Steps ENTER = {"raw_input_on", "write", "flush"};
// The terminal size is asked for again at each draw.
const Steps DRAW = {"terminal_size", "write", "flush"};
const Steps RESTORE = {"write", "flush", "raw_input_off"};

// Lets an expected journal be written as a sum of phases, such as ENTER + DRAW + RESTORE.
Steps operator+(Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Puts steps from two sources into one order. The terminal and output fakes append to raw_ through
// sink(), outside the lock, while other events go straight to add(). Call collect() before adding
// such an event, or the fakes' earlier steps will land after it.
class Journal {
  public:
    void add(std::string step) {
        const std::lock_guard lock(mutex_);
        // Folds neighbouring writes only; a flush between two writes keeps them apart. The tests
        // therefore do not depend on how many pieces a screen is written in.
        if (step == "write" && !steps_.empty() && steps_.back() == "write") {
            return;
        }
        steps_.push_back(std::move(step));
    }
    Steps steps() const {
        const std::lock_guard lock(mutex_);
        return steps_;
    }
    // The fakes keep this pointer, so the journal must stay in place for as long as they may
    // write.
    std::vector<std::string>* sink() { return &raw_; }
    // Moves what the terminal pieces wrote into their journal vector over.
    void collect() {
        for (auto& step : raw_) {
            add(step);
        }
        // Without this, the next collect() would add the same steps again.
        raw_.clear();
    }

  private:
    mutable std::mutex mutex_;
    Steps steps_;
    std::vector<std::string> raw_;
};

// Hands out its events, then fails or quits as told.
class ScriptedInput final : public InputSource {
  public:
    ScriptedInput(std::deque<InputEvent> events, bool fail_at_end, std::function<void(int)> on_wait)
        : events_(std::move(events)), fail_at_end_(fail_at_end), on_wait_(std::move(on_wait)) {}
    Result<WaitOutcome, IoError> wait_for_input(std::chrono::nanoseconds /*timeout*/) override {
        if (on_wait_) {
            // Runs before the outcome is decided, so a test can look at the state the previous
            // event left behind, even at the wait that fails.
            on_wait_(++waits_);
        }
        // The failure waits until the script is used up: with one event, the first wait succeeds
        // and the second fails.
        if (events_.empty() && fail_at_end_) {
            return fail(IoError{"poll: Input/output error", 5});
        }
        return WaitOutcome::Ready;
    }
    Result<InputEvent, IoError> read_input() override {
        // An exhausted script presses q, so a run that is not told to fail ends by quitting.
        if (events_.empty()) {
            return InputEvent{quit_key()};
        }
        InputEvent event = events_.front();
        events_.pop_front();
        return event;
    }
    static KeyEvent quit_key() {
        KeyEvent key;
        key.key = Key::Character;
        key.character = U'q';
        return key;
    }

  private:
    std::deque<InputEvent> events_;
    bool fail_at_end_;
    std::function<void(int)> on_wait_;
    int waits_ = 0;
};

class StillClock final : public MonotonicClock {
  public:
    // Time stands still at one hour past the epoch, so nothing in a run can hang on how fast the
    // test executes.
    Instant now() override { return Instant{} + std::chrono::hours(1); }
};

SoundBank loud_bank() {
    // Every sample has the same value, so what the output renders shows the gain directly,
    // wherever in the clip it is read. Two channels at 48000 Hz match the stream the simulated
    // device is asked for.
    const SoundClip clip = make_clip(2, 48'000, std::vector<float>(4'800, 0.5F));
    SoundBank bank;
    bank.pads.fill(clip);
    bank.miss = clip;
    return bank;
}

KeyEvent pad_key(char32_t c) {
    KeyEvent key;
    key.key = Key::Character;
    key.character = c;
    return key;
}

// What goes wrong in one run; the defaults describe a run in which nothing does.
struct Conditions {
    std::string name;
    bool no_device = false;
    bool raw_on_fails = false;
    bool raw_off_fails = false;
    int fail_write_number = 0;
    // Counts from 1, with 0 for no failure. In a run with one pad hit, flush 1 ends the entry, 2
    // and 3 the two draws, and 4 the restore.
    int fail_flush_number = 0;
    bool input_fails_to_open = false;
    bool input_fails_after_a_hit = false;
};

// An empty `error` means that the run ended without a failure.
struct Outcome {
    Steps steps;
    std::optional<std::string> error;
};

class RunUnderTest {
  public:
    explicit RunUnderTest(const Conditions& setup) : bank_(loud_bank()) {
        // Without a device the host stays empty, and opening the audio output reports NoDevice.
        if (!setup.no_device) {
            SimulatedDevice device;
            device.id = "b";
            host_.devices = {device};
            host_.default_id = "b";
        }
        terminal_.raw_on_fails = setup.raw_on_fails;
        terminal_.raw_off_fails = setup.raw_off_fails;
        // The terminal and the output share one sink, which is what keeps their steps in order
        // relative to each other.
        terminal_.journal = journal_.sink();
        output_.journal = journal_.sink();
        output_.fail_write_number = setup.fail_write_number;
        output_.fail_flush_number = setup.fail_flush_number;
        input_fails_to_open_ = setup.input_fails_to_open;
        input_fails_after_a_hit_ = setup.input_fails_after_a_hit;
    }

    // Performs one whole run and returns its journal and error. Set on_wait beforehand: it is
    // copied into the input when the run opens it. The fakes and their counters belong to this
    // object, so use a new one for each run.
    Outcome go() {
        TableEnvironment environment{{"TERM", "xterm-256color"}};
        TerminalProbe probe(environment, nullptr);
        ConsoleState console_state;
        TerminalWriter writer(output_, probe, console_state);
        auto result = run_interactive(
            bank_,
            RunParts{.open_audio =
                         [this] {
                             return AudioOutput::open_default(host_, [this](std::string_view line) {
                                 // Brings over the terminal steps taken so far, so that the notice
                                 // is recorded after them.
                                 journal_.collect();
                                 // Any line other than the closing notice is recorded word for
                                 // word, so an unexpected message shows up as a mismatch in the
                                 // steps.
                                 journal_.add(line == CLOSING_NOTICE ? "notice"
                                                                     : std::string(line));
                             });
                         },
                     .writer = writer,
                     .terminal = terminal_,
                     .rescue = rescue_,
                     .open_input = [this]() -> Result<std::unique_ptr<InputSource>, IoError> {
                         journal_.collect();
                         if (input_fails_to_open_) {
                             return fail(IoError{"cannot open the terminal /dev/tty", 6});
                         }
                         // The script strikes pad 5 once, and then quits or fails.
                         return std::unique_ptr<InputSource>(
                             new ScriptedInput({pad_key(U'5')}, input_fails_after_a_hit_, on_wait));
                     },
                     .clock = clock_});
        // Picks up what the terminal pieces wrote since the last collection; it must come before
        // the steps are copied into the outcome.
        journal_.collect();
        Outcome outcome{journal_.steps(), std::nullopt};
        if (!result) {
            outcome.error = result.error().text();
        }
        return outcome;
    }

    SimulatedAudioHost host_;
    RecordingOutput output_;
    RecordingRescue rescue_;
    std::function<void(int)> on_wait;  // called at each wait for input, numbered from 1

  private:
    SoundBank bank_;
    FakeTerminalDevice terminal_;
    Journal journal_;
    StillClock clock_;
    bool input_fails_to_open_ = false;
    bool input_fails_after_a_hit_ = false;
};

TEST(InteractiveRun, AQuitGivesTheTerminalBackBeforeTheAudioOutputsNotice) {
    RunUnderTest run(Conditions{.name = "quit"});
    const Outcome outcome = run.go();
    EXPECT_EQ(outcome.error, std::nullopt);
    // The two draws are the first screen and the one after the hit; quitting draws nothing more.
    EXPECT_EQ(outcome.steps, ENTER + DRAW + DRAW + RESTORE + Steps{"notice"});
    // Stops the test here if flushes are missing, since front() and back() need a list that is not
    // empty.
    ASSERT_GE(run.output_.flushes.size(), 4U);
    EXPECT_EQ(run.output_.flushes.front(), ENTER_BYTES);
    EXPECT_EQ(run.output_.flushes.back(), RESTORE_BYTES);
    EXPECT_THAT(run.host_.calls(),
                testing::ElementsAre("default", "format b", "build b 2ch 48000Hz F32 2048",
                                     "start b", "stop b"));
    // The rescue heard of each step before it was taken, and of its return.
    EXPECT_THAT(run.rescue_.calls,
                testing::ElementsAre("taking raw input", "taking alternate screen",
                                     "taking hidden cursor", "given back hidden cursor",
                                     "given back alternate screen", "given back raw input"));
}

TEST(InteractiveRun, AStruckPadReachesTheOutputAtFourFifths) {
    RunUnderTest run(Conditions{.name = "quit"});
    std::optional<std::vector<float>> before;
    std::optional<std::vector<float>> after;
    // The first wait comes before the hit, the second after it.
    run.on_wait = [&](int wait) {
        // Pulls 16 frames' worth of sound by hand in the middle of the run, taking the place of
        // the device's own callback.
        auto rendered = run.host_.last_stream()->render_f32(16);
        (wait == 1 ? before : after) = rendered;
    };
    ASSERT_EQ(run.go().error, std::nullopt);
    // Both waits must have happened before the optionals are read.
    ASSERT_TRUE(before && after);
    EXPECT_THAT(*before, testing::Each(0.0F));
    // The clip's 0.5 at a gain of 0.8 comes out as 0.4; FloatEq allows for rounding.
    EXPECT_THAT(*after, testing::Each(testing::FloatEq(0.5F * 0.8F)));
}

// The terminal is given back first (exactly the steps taken, whatever fails on the way),
// then the audio output closes; the first failure is the run's.
TEST(InteractiveRun, EveryFailureGivesTheTerminalBackThenClosesTheAudioOutput) {
    // Each row names one failure, the steps expected and the error text. With no device the
    // journal is empty, because the audio output opens before the terminal is touched. When the
    // very first write fails, raw input is all there is to give back. In the last two rows the
    // giving back itself fails: the steps not yet done are tried once more, so a full RESTORE
    // follows the failed flush, and raw_input_off appears twice.
    const std::vector<std::pair<Conditions, Outcome>> cases = {
        {{.name = "no device", .no_device = true}, {{}, "NoDevice"}},
        {{.name = "raw input", .raw_on_fails = true},
         {{"raw_input_on", "notice"}, "raw_input_on failed (os error 25)"}},
        {{.name = "alternate screen", .fail_write_number = 1},
         {{"raw_input_on", "write", "raw_input_off", "notice"},
          "recorded write failed (os error 5)"}},
        {{.name = "enter flush", .fail_flush_number = 1},
         {ENTER + RESTORE + Steps{"notice"}, "recorded flush failed (os error 5)"}},
        {{.name = "input", .input_fails_to_open = true},
         {ENTER + RESTORE + Steps{"notice"}, "cannot open the terminal /dev/tty (os error 6)"}},
        {{.name = "first draw", .fail_flush_number = 2},
         {ENTER + DRAW + RESTORE + Steps{"notice"}, "recorded flush failed (os error 5)"}},
        {{.name = "wait", .input_fails_after_a_hit = true},
         {ENTER + DRAW + DRAW + RESTORE + Steps{"notice"},
          "poll: Input/output error (os error 5)"}},
        {{.name = "restore flush", .fail_flush_number = 4},
         {ENTER + DRAW + DRAW + Steps{"write", "flush"} + RESTORE + Steps{"notice"},
          "recorded flush failed (os error 5)"}},
        {{.name = "raw input off", .raw_off_fails = true},
         {ENTER + DRAW + DRAW + RESTORE + Steps{"raw_input_off", "notice"},
          "raw_input_off failed (os error 25)"}},
    };
    for (const auto& [setup, expected] : cases) {
        // A fresh run for each row, so the write and flush counts start again from zero.
        RunUnderTest run(setup);
        const Outcome outcome = run.go();
        EXPECT_EQ(outcome.steps, expected.steps) << setup.name;
        EXPECT_EQ(outcome.error, expected.error) << setup.name;
        EXPECT_EQ(run.rescue_.steps, 0U) << setup.name;
        // Without a device no stream was ever started, so there is none to stop.
        if (!setup.no_device) {
            EXPECT_EQ(run.host_.calls().back(), "stop b") << setup.name;
        }
    }
}

// Compares the bytes themselves, which the journal in the test above does not record. They must
// equal those that the quit test expects.
TEST(InteractiveRun, AfterAFailedWaitTheScreenIsGivenBackWithTheQuitKeysBytes) {
    RunUnderTest run(Conditions{.name = "wait", .input_fails_after_a_hit = true});
    ASSERT_TRUE(run.go().error);
    EXPECT_EQ(run.output_.flushes.back(), RESTORE_BYTES);
}

}  // namespace
