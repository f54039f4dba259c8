// Where a server's speaker is from its last answer, and the answer's stamp moved onto the
// steady clock as it arrives, so that a step of the wall clock moves no hit.
#include <gtest/gtest.h>

#include <chrono>

#include "audio/speaker_clock.hpp"

namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::uint32_t RATE = 48'000;

const Instant ANSWERED = Instant(std::chrono::seconds(1'000));

struct HeardCase {
    const char* name;
    SpeakerAnswer answer;
    nanoseconds since;
    std::uint64_t frame;
};

TEST(FrameHeardAt, IsWhatWasTakenLessWhatTheSinkHeldAndWhatPlayedSince) {
    const HeardCase cases[] = {
        {"a playing stream moves on",
         {10'000, 480, true, ANSWERED},
         milliseconds(10),
         10'000 - 480 + 480},
        {"one that is not playing stays",
         {10'000, 480, false, ANSWERED},
         milliseconds(10),
         10'000 - 480},
        {"a sink never holds more than was taken", {100, 480, true, ANSWERED}, milliseconds(1), 48},
        {"an answer stamped after now adds nothing",
         {10'000, 0, true, ANSWERED},
         -milliseconds(5),
         10'000},
        // 20 us is 0.96 frames, 21 us 1.008: whole microseconds, then whole frames.
        {"under a frame since", {10'000, 0, true, ANSWERED}, nanoseconds(20'999), 10'000},
        {"just over a frame since", {10'000, 0, true, ANSWERED}, microseconds(21), 10'001},
    };
    for (const HeardCase& c : cases) {
        EXPECT_EQ(frame_heard_at(c.answer, ANSWERED + c.since, RATE), c.frame) << c.name;
    }
}

// Clocks a test moves by hand: a wall clock that may step, a steady one that only runs.
WallTime wall_now;
Instant steady_now;
constexpr AnswerClocks FAKE_CLOCKS{.wall = [] { return wall_now; },
                                   .steady = [] { return steady_now; }};

void let_run(nanoseconds time) {
    wall_now += std::chrono::duration_cast<WallTime::duration>(time);
    steady_now += time;
}

class WallClockStep : public testing::TestWithParam<hours> {
  protected:
    void SetUp() override {
        wall_now = WallTime(std::chrono::seconds(1'700'000'000));
        steady_now = Instant(std::chrono::seconds(5'000));
    }
};

// The server's figures held 3 ms before the answer arrived; the wall clock steps by the
// case's amount between the answer and a hit 10 ms later: the hit's frame is the same.
TEST_P(WallClockStep, BetweenAnAnswerAndAHitMovesNotTheHitsFrame) {
    AnswerClock clock(FAKE_CLOCKS);
    const WallTime stamp = wall_now - milliseconds(3);
    const Instant arrived_as = clock.steady_of(stamp);  // as the answer arrives
    EXPECT_EQ(arrived_as, steady_now - milliseconds(3));

    wall_now += GetParam();
    let_run(milliseconds(10));
    const SpeakerAnswer answer{
        .taken = 9'600, .sink_holds = 960, .playing = true, .answered = clock.steady_of(stamp)};
    EXPECT_EQ(answer.answered, arrived_as);
    // 13 ms at 48 kHz since the figures held: 624 frames on from 8,640.
    EXPECT_EQ(frame_heard_at(answer, steady_now, RATE), 8'640U + 624U);
}

INSTANTIATE_TEST_SUITE_P(Steps, WallClockStep, testing::Values(hours(0), hours(1), hours(-1)),
                         [](const testing::TestParamInfo<hours>& info) {
                             const auto count = info.param.count();
                             return count == 0  ? std::string("None")
                                    : count > 0 ? std::string("AnHourForward")
                                                : std::string("AnHourBack");
                         });

// An answer that arrives after a step is stamped by the wall clock the server now reads.
TEST_F(WallClockStep, AnAnswerAfterTheStepIsReadAgainstTheSteppedClock) {
    AnswerClock clock(FAKE_CLOCKS);
    (void)clock.steady_of(wall_now - milliseconds(3));
    wall_now += hours(1);
    let_run(milliseconds(50));
    EXPECT_EQ(clock.steady_of(wall_now - milliseconds(2)), steady_now - milliseconds(2));
}

}  // namespace
