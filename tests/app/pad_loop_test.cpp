#include "app/pad_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "pad_loop_rig.hpp"

namespace {

using namespace rig;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

std::vector<std::uint32_t> combos_drawn(const Rig& r) {
    std::vector<std::uint32_t> combos;
    for (const Draw& d : r.draws) {
        if (d.state.kind == ScreenKind::Hit) {
            combos.push_back(d.state.combo);
        }
    }
    return combos;
}

std::vector<ScreenKind> kinds_drawn(const Rig& r) {
    std::vector<ScreenKind> kinds;
    for (const Draw& d : r.draws) {
        kinds.push_back(d.state.kind);
    }
    return kinds;
}

TEST(PadLoop, StartsByDrawingIdleAndQuitsWithoutDrawingAgain) {
    Rig r({quit(milliseconds(5))});
    ASSERT_TRUE(r.run().ok());
    EXPECT_THAT(kinds_drawn(r), testing::ElementsAre(ScreenKind::Idle));
    EXPECT_TRUE(r.plays.empty());
    EXPECT_EQ(r.steps_left(), 0U);
}

TEST(PadLoop, EachPadKeyPlaysItsOwnClipAtFourFifthsAndShowsItsDigit) {
    for (char32_t c = U'1'; c <= U'8'; ++c) {
        const auto pad = static_cast<std::size_t>(c - U'1');
        Rig r({press(milliseconds(10), c), quit(milliseconds(20))});
        ASSERT_TRUE(r.run().ok());
        ASSERT_EQ(r.plays.size(), 1U);
        EXPECT_EQ(r.plays[0].clip, pad);
        EXPECT_FLOAT_EQ(r.plays[0].volume, 0.8F);
        ASSERT_EQ(r.draws.size(), 2U);
        EXPECT_EQ(r.draws[1].state, hit_state(1, pad));
    }
}

TEST(PadLoop, BackspacePlaysTheMissClipAndKeepsTheLastHitsComboAndPad) {
    Rig r({press(milliseconds(0), U'4'), press(milliseconds(100), U'4'),
           backspace(milliseconds(200)), quit(milliseconds(300))});
    ASSERT_TRUE(r.run().ok());
    ASSERT_EQ(r.plays.size(), 3U);
    EXPECT_EQ(r.plays[2].clip, Rig::MISS_CLIP);
    EXPECT_FLOAT_EQ(r.plays[2].volume, 0.8F);
    ASSERT_EQ(r.draws.size(), 4U);
    EXPECT_EQ(r.draws[3].state,
              (ScreenState{.kind = ScreenKind::Miss, .combo = 2, .pad_index = 3}));
}

// The combo rule, as sequences of hits and misses with the combos they show.
struct ComboCase {
    std::string name;
    std::vector<Step> script;  // a quit is appended
    std::vector<std::uint32_t> combos;
};

TEST(PadLoop, ComboRule) {
    const std::vector<ComboCase> cases = {
        {"first hit counts one", {press(seconds(0), U'1')}, {1}},
        {"1 s apart, then exactly 1.5 s later",
         {press(seconds(0), U'1'), press(seconds(1), U'2'), press(milliseconds(2500), U'3')},
         {1, 2, 1}},
        {"just inside the window",
         {press(seconds(0), U'1'), press(COMBO_WINDOW - nanoseconds(1), U'1')},
         {1, 2}},
        {"just outside the window",
         {press(seconds(0), U'1'), press(COMBO_WINDOW + nanoseconds(1), U'1')},
         {1, 1}},
        {"a miss breaks the chain",
         {press(milliseconds(0), U'1'), backspace(milliseconds(200)),
          press(milliseconds(400), U'1')},
         {1, 1}},
        {"auto-repeat raises the combo",
         {press(milliseconds(0), U'5'), repeat(milliseconds(30), U'5'),
          repeat(milliseconds(60), U'5'), repeat(milliseconds(90), U'5')},
         {1, 2, 3, 4}},
        {"the window runs from the last hit, not the first",
         {press(milliseconds(0), U'1'), press(milliseconds(1400), U'1'),
          press(milliseconds(2800), U'1')},
         {1, 2, 3}},
        {"a resize does not move the window",
         {press(milliseconds(0), U'1'), resize(milliseconds(1400)),
          press(milliseconds(1500), U'1')},
         {1, 1, 1}},
    };
    for (const ComboCase& c : cases) {
        std::vector<Step> script = c.script;
        script.push_back(quit(seconds(10)));
        Rig r(script);
        ASSERT_TRUE(r.run().ok()) << c.name;
        // The resize case redraws the first hit, so its combo appears twice.
        EXPECT_EQ(combos_drawn(r), c.combos) << c.name;
    }
}

TEST(PadLoop, IgnoredEventsChangeNothingAndDoNotMoveTheLastFlashTime) {
    const std::vector<std::pair<std::string, Step>> ignored = {
        {"release of a pad key", release(seconds(1), U'1')},
        {"release of q", release(seconds(1), U'q')},
        {"release of Esc", key_event(seconds(1), make_key(Key::Escape, 0, {}, KeyKind::Release))},
        {"Q", press(seconds(1), U'Q')},
        {"C with Control",
         press(seconds(1), U'C', Modifiers{.control = true, .alt = false, .shift = false})},
        {"c without Control", press(seconds(1), U'c')},
        {"c with Alt",
         press(seconds(1), U'c', Modifiers{.control = false, .alt = true, .shift = false})},
        {"0", press(seconds(1), U'0')},
        {"9", press(seconds(1), U'9')},
        {"a letter", press(seconds(1), U'x')},
        {"a wide character", press(seconds(1), U'\u00e9')},
        {"Enter", key_event(seconds(1), make_key(Key::Enter))},
        {"another key", key_event(seconds(1), make_key(Key::Other))},
        {"another event", {.what = Step::What::Event, .at = seconds(1), .event = OtherEvent{}}},
    };
    for (const auto& [name, step] : ignored) {
        // A hit at 0, the ignored event at 1 s, then an empty wait just past 1.5 s: the
        // fall-back comes on time only if the event left the last flash time alone.
        Rig r({press(seconds(0), U'2'), step, empty_wait(HOLD_TIME + nanoseconds(1)),
               quit(seconds(3))});
        ASSERT_TRUE(r.run().ok()) << name;
        EXPECT_EQ(r.plays.size(), 1U) << name;
        EXPECT_THAT(kinds_drawn(r),
                    testing::ElementsAre(ScreenKind::Idle, ScreenKind::Hit, ScreenKind::Idle))
            << name;
        EXPECT_EQ(r.steps_left(), 0U) << name;
    }
}

TEST(PadLoop, QuitKeysEndTheLoopAtOnceWithSuccess) {
    const Modifiers none;
    const Modifiers control{.control = true, .alt = false, .shift = false};
    const std::vector<std::pair<std::string, KeyEvent>> quits = {
        {"Esc", make_key(Key::Escape)},
        {"Esc with Control", make_key(Key::Escape, 0, control)},
        {"q", make_key(Key::Character, U'q')},
        {"q with Alt",
         make_key(Key::Character, U'q', {.control = false, .alt = true, .shift = false})},
        {"q with Control", make_key(Key::Character, U'q', control)},
        {"q repeated", make_key(Key::Character, U'q', none, KeyKind::Repeat)},
        {"c with Control", make_key(Key::Character, U'c', control)},
        {"c with Control and Shift",
         make_key(Key::Character, U'c', {.control = true, .alt = false, .shift = true})},
    };
    for (const auto& [name, key] : quits) {
        Rig r({press(milliseconds(0), U'3'), key_event(milliseconds(100), key),
               press(milliseconds(200), U'4')});
        ASSERT_TRUE(r.run().ok()) << name;
        EXPECT_EQ(r.plays.size(), 1U) << name;
        EXPECT_EQ(r.draws.size(), 2U) << name;
        EXPECT_EQ(r.steps_left(), 1U) << name;  // nothing read after the quit key
    }
}

TEST(PadLoop, FallsBackToIdleAtTheFirstEmptyWaitStrictlyPastTheHoldTime) {
    Rig r({press(seconds(0), U'6'), empty_wait(milliseconds(80)), empty_wait(HOLD_TIME),
           empty_wait(HOLD_TIME + nanoseconds(1)), empty_wait(HOLD_TIME + milliseconds(80)),
           quit(seconds(5))});
    ASSERT_TRUE(r.run().ok());
    ASSERT_EQ(r.draws.size(), 3U);
    EXPECT_EQ(r.draws[2].state.kind, ScreenKind::Idle);
    EXPECT_EQ(r.draws[2].at, HOLD_TIME + nanoseconds(1));
}

TEST(PadLoop, MissFallsBackLikeAHitAndANewMissRestartsItsHoldTime) {
    Rig r({backspace(seconds(0)), backspace(seconds(1)), empty_wait(milliseconds(2000)),
           empty_wait(milliseconds(2500)), empty_wait(milliseconds(2501)), quit(seconds(5))});
    ASSERT_TRUE(r.run().ok());
    EXPECT_THAT(kinds_drawn(r), testing::ElementsAre(ScreenKind::Idle, ScreenKind::Miss,
                                                     ScreenKind::Miss, ScreenKind::Idle));
    EXPECT_EQ(r.draws[3].at, milliseconds(2501));
}

TEST(PadLoop, ContinuousResizesPostponeTheFallBackAndRedrawTheSameHit) {
    std::vector<Step> script = {press(seconds(0), U'7'), press(milliseconds(10), U'7')};
    for (milliseconds t(50); t < seconds(3); t += milliseconds(50)) {
        script.push_back(resize(t));
    }
    script.push_back(empty_wait(milliseconds(3030)));
    script.push_back(quit(seconds(4)));
    Rig r(script);
    ASSERT_TRUE(r.run().ok());
    ASSERT_GE(r.draws.size(), 4U);
    for (std::size_t i = 2; i + 1 < r.draws.size(); ++i) {
        EXPECT_EQ(r.draws[i].state, hit_state(2, 6)) << "draw " << i;
    }
    EXPECT_EQ(r.draws.back().state.kind, ScreenKind::Idle);
    EXPECT_EQ(r.draws.back().at, milliseconds(3030));
}

TEST(PadLoop, ResizeWhileIdleRedrawsIdleAndEmptyWaitsWhileIdleDrawNothing) {
    Rig r({empty_wait(seconds(2)), resize(milliseconds(2010)), empty_wait(seconds(4)),
           empty_wait(seconds(5)), quit(seconds(6))});
    ASSERT_TRUE(r.run().ok());
    EXPECT_THAT(kinds_drawn(r), testing::ElementsAre(ScreenKind::Idle, ScreenKind::Idle));
}

TEST(PadLoop, IdleIsDrawnOnceAfterAFlashNotAtEveryEmptyWait) {
    Rig r({press(seconds(0), U'1'), empty_wait(seconds(2)), empty_wait(milliseconds(2080)),
           empty_wait(seconds(9)), quit(seconds(10))});
    ASSERT_TRUE(r.run().ok());
    EXPECT_THAT(kinds_drawn(r),
                testing::ElementsAre(ScreenKind::Idle, ScreenKind::Hit, ScreenKind::Idle));
}

TEST(PadLoop, AHitAfterTheFallBackStartsANewChain) {
    Rig r({press(seconds(0), U'1'), press(seconds(1), U'1'), empty_wait(milliseconds(2600)),
           press(milliseconds(2700), U'2'), quit(seconds(4))});
    ASSERT_TRUE(r.run().ok());
    EXPECT_THAT(combos_drawn(r), testing::ElementsAre(1U, 2U, 1U));
}

TEST(PadLoop, TheClipStartsBeforeTheTimeIsTakenAndBeforeTheDraw) {
    Rig r({press(milliseconds(0), U'1'), backspace(milliseconds(10)), quit(milliseconds(20))});
    ASSERT_TRUE(r.run().ok());
    EXPECT_THAT(r.log, testing::ElementsAre("now", "draw",                          // start
                                            "wait", "read", "play", "now", "draw",  // hit
                                            "wait", "read", "play", "now", "draw",  // miss
                                            "wait", "read"));                       // quit
}

TEST(PadLoop, EveryWaitIsOneInputWaitOfEightyMilliseconds) {
    // The rig refuses any other wait length with a failure.
    Rig r({empty_wait(milliseconds(80)), press(milliseconds(100), U'1'),
           empty_wait(milliseconds(180)), quit(milliseconds(200))});
    EXPECT_TRUE(r.run().ok());
    EXPECT_EQ(INPUT_WAIT, milliseconds(80));
}

struct FailureCase {
    std::string name;
    std::vector<Step> script;
    std::optional<std::size_t> failing_draw;
    std::string text;
    std::size_t steps_left;
};

TEST(PadLoop, TheFirstFailureEndsTheLoopWithItsText) {
    const std::vector<FailureCase> cases = {
        {"the first draw", {quit(seconds(1))}, 0, "draw failed (os error 32)", 1},
        {"the draw of a hit",
         {press(seconds(0), U'1'), quit(seconds(1))},
         1,
         "draw failed (os error 32)",
         1},
        {"the draw of a miss",
         {backspace(seconds(0)), quit(seconds(1))},
         1,
         "draw failed (os error 32)",
         1},
        {"the draw of the fall-back",
         {press(seconds(0), U'1'), empty_wait(seconds(2)), quit(seconds(3))},
         2,
         "draw failed (os error 32)",
         1},
        {"the draw of a resize",
         {resize(seconds(0)), quit(seconds(1))},
         1,
         "draw failed (os error 32)",
         1},
        {"a wait",
         {press(seconds(0), U'1'),
          {.what = Step::What::WaitFails, .at = seconds(1)},
          quit(seconds(2))},
         std::nullopt,
         "wait failed (os error 5)",
         1},
        {"a read",
         {press(seconds(0), U'1'),
          {.what = Step::What::ReadFails, .at = seconds(1)},
          quit(seconds(2))},
         std::nullopt,
         "read failed (os error 5)",
         1},
    };
    for (const FailureCase& c : cases) {
        Rig r(c.script);
        if (c.failing_draw) {
            r.fail_draw(*c.failing_draw);
        }
        auto result = r.run();
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().text(), c.text) << c.name;
        EXPECT_EQ(r.steps_left(), c.steps_left) << c.name;
    }
}

TEST(PadLoop, TheComboStopsAtItsLargestValueInsteadOfWrapping) {
    constexpr auto LARGEST = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(next_combo(1), 2U);
    EXPECT_EQ(next_combo(LARGEST - 1), LARGEST);
    EXPECT_EQ(next_combo(LARGEST), LARGEST);
}

TEST(TimeBetween, CountsZeroWhenTheFirstInstantIsNotEarlier) {
    EXPECT_EQ(time_between(START, START + seconds(2)), seconds(2));
    EXPECT_EQ(time_between(START, START), nanoseconds(0));
    EXPECT_EQ(time_between(START + seconds(1), START), nanoseconds(0));
}

TEST(SteadyClock, NeverGoesBack) {
    SteadyClock clock;
    const Instant a = clock.now();
    const Instant b = clock.now();
    EXPECT_LE(a, b);
}

}  // namespace
