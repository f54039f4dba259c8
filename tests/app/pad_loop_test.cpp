/*
 * Tests the pad's timing and drawing rules twice: as a pure function on values, then inside the
 * running loop. In the first half, frames() feeds scripted steps through command_for and step,
 * carrying the state from one call to the next and keeping the screens that were asked for. In the
 * second half the same kind of script drives a Rig, whose log, plays and flushes show what the
 * loop did and in what order. The two halves meet where the screens from frames(), turned into
 * bytes by frame_bytes, become the expected terminal output of the loop. A rig's script must never
 * go back in time, and its delay or failing draw has to be set before run().
 */
#include "app/pad_step.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pad_loop_rig.hpp"

namespace {

using namespace rig;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Kind = PadCommand::Kind;

// ---- The step, on values ----

struct Drawn {
    ScreenState screen;
    // Script time since START of the step that asked for this frame; the start's idle frame has
    // zero.
    nanoseconds at;
};

// The frames the step asks for over a script, from the start's idle frame to a quit key;
// empty waits are ticks. Failing steps belong to the loop and are not used here.
std::vector<Drawn> frames(const std::vector<Step>& script) {
    // The idle frame is entered by hand because no step asks for it. Index 0 of the result is
    // therefore the start, and the first frame a script causes is at index 1.
    PadState pad = starting_state(START);
    std::vector<Drawn> drawn{{pad.screen, nanoseconds(0)}};
    for (const Step& s : script) {
        const PadCommand command =
            s.what == Step::What::Event ? command_for(s.event) : PadCommand{.kind = Kind::Tick};
        // Nothing after a quit is applied, and the quit itself adds no frame. A script may also
        // just run out here, whereas on a Rig it must end the loop first, since a wait on an empty
        // script fails.
        if (command.kind == Kind::Quit) {
            break;
        }
        const PadStep next = step(pad, command, START + s.at);
        // The new state is taken over even when no draw is asked for, and before the push, so the
        // frame kept is the screen after the command.
        pad = next.state;
        if (next.draw) {
            drawn.push_back({pad.screen, s.at});
        }
    }
    return drawn;
}

// Keeps the combo of each hit frame in drawing order. Miss frames are left out although they still
// carry the last combo, and a redrawn hit counts again.
std::vector<std::uint32_t> combos_drawn(const std::vector<Drawn>& drawn) {
    std::vector<std::uint32_t> combos;
    for (const Drawn& d : drawn) {
        if (d.screen.kind == ScreenKind::Hit) {
            combos.push_back(d.screen.combo);
        }
    }
    return combos;
}

std::vector<ScreenKind> kinds_drawn(const std::vector<Drawn>& drawn) {
    std::vector<ScreenKind> kinds;
    for (const Drawn& d : drawn) {
        kinds.push_back(d.screen.kind);
    }
    return kinds;
}

// The screen expected after a hit; `pad` counts from zero, so key 4 is pad 3.
ScreenState hit_state(std::uint32_t combo, std::size_t pad) {
    return {.kind = ScreenKind::Hit, .combo = combo, .pad_index = pad};
}

const Modifiers CONTROL{.control = true, .alt = false, .shift = false};
const Modifiers ALT{.control = false, .alt = true, .shift = false};

// Events the pad does nothing about.
std::vector<std::pair<std::string, InputEvent>> ignored_events() {
    return {
        {"release of a pad key", make_key(Key::Character, U'1', {}, KeyKind::Release)},
        {"release of q", make_key(Key::Character, U'q', {}, KeyKind::Release)},
        {"release of Esc", make_key(Key::Escape, 0, {}, KeyKind::Release)},
        {"Q", make_key(Key::Character, U'Q')},
        {"C with Control", make_key(Key::Character, U'C', CONTROL)},
        {"c without Control", make_key(Key::Character, U'c')},
        {"c with Alt", make_key(Key::Character, U'c', ALT)},
        {"0", make_key(Key::Character, U'0')},
        {"9", make_key(Key::Character, U'9')},
        {"a letter", make_key(Key::Character, U'x')},
        {"a wide character", make_key(Key::Character, U'\u00e9')},
        {"Enter", make_key(Key::Enter)},
        {"another key", make_key(Key::Other)},
        {"another event", OtherEvent{}},
    };
}

// A hit at 0, the ignored event at 1 s, then an empty wait just past 1.5 s: the fall-back
// comes on time only if the event left the last flash time alone.
std::vector<Step> hit_then(const InputEvent& event) {
    // Had the event moved the last flash to 1 s, the wait at 1.5 s and 1 ns would come only about
    // half a second later and draw nothing. The idle frame would then be absent, as the quit at 3
    // s draws none.
    return {press(seconds(0), U'2'),
            {.what = Step::What::Event, .at = seconds(1), .event = event},
            empty_wait(HOLD_TIME + nanoseconds(1)),
            quit(seconds(3))};
}

// Modifiers do not matter for q and Esc, while c quits only with Control. The events that must ask
// for nothing, such as a capital Q or the release of q, are listed in ignored_events().
TEST(PadCommand, EachEventAsksForWhatItsKeyMeans) {
    struct Case {
        std::string name;
        InputEvent event;
        PadCommand command;
    };
    std::vector<Case> cases = {
        {"Backspace", make_key(Key::Backspace), {.kind = Kind::Miss}},
        {"a resize", ResizeEvent{}, {.kind = Kind::Redraw}},
        {"auto-repeat of a pad key",
         make_key(Key::Character, U'5', {}, KeyKind::Repeat),
         {.kind = Kind::Hit, .pad_index = 4}},
        // Quit keys.
        {"Esc", make_key(Key::Escape), {.kind = Kind::Quit}},
        {"Esc with Control", make_key(Key::Escape, 0, CONTROL), {.kind = Kind::Quit}},
        {"q", make_key(Key::Character, U'q'), {.kind = Kind::Quit}},
        {"q with Alt", make_key(Key::Character, U'q', ALT), {.kind = Kind::Quit}},
        {"q with Control", make_key(Key::Character, U'q', CONTROL), {.kind = Kind::Quit}},
        {"q repeated", make_key(Key::Character, U'q', {}, KeyKind::Repeat), {.kind = Kind::Quit}},
        {"c with Control", make_key(Key::Character, U'c', CONTROL), {.kind = Kind::Quit}},
        {"c with Control and Shift",
         make_key(Key::Character, U'c', {.control = true, .alt = false, .shift = true}),
         {.kind = Kind::Quit}},
    };
    // Digits map to pads counted from zero: U'5' - U'1' gives pad index 4. 0 and 9 lie outside the
    // range and are among the ignored events.
    for (char32_t c = U'1'; c <= U'8'; ++c) {
        cases.push_back({"pad key " + std::to_string(c - U'0'),
                         make_key(Key::Character, c),
                         {.kind = Kind::Hit, .pad_index = static_cast<std::size_t>(c - U'1')}});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(command_for(c.event), c.command) << c.name;
    }
}

// The last flash is set one hold time before the start, so the state has a valid instant before
// any key. The tick at 80 ms is already past the hold time, yet draws nothing because the screen
// is idle.
TEST(PadStep, StartsIdleAsIfTheLastFlashHadJustRunOut) {
    EXPECT_EQ(starting_state(START),
              (PadState{.screen = {.kind = ScreenKind::Idle, .combo = 0, .pad_index = 0},
                        .last_flash = START - HOLD_TIME}));
    EXPECT_THAT(kinds_drawn(frames({empty_wait(milliseconds(80)), quit(milliseconds(100))})),
                testing::ElementsAre(ScreenKind::Idle));
}

TEST(PadStep, EachPadKeyShowsItsDigitAtComboOne) {
    for (char32_t c = U'1'; c <= U'8'; ++c) {
        const auto pad = static_cast<std::size_t>(c - U'1');
        const auto drawn = frames({press(milliseconds(10), c)});
        // The fatal check guards the index below: drawn[1] exists only if the key caused a frame.
        ASSERT_EQ(drawn.size(), 2U);
        EXPECT_EQ(drawn[1].screen, hit_state(1, pad));
    }
}

// The miss screen still holds combo 2 and pad index 3 from the two hits on key 4. A kept combo
// does not mean a live chain: ComboRule expects the next hit after a miss to count one.
TEST(PadStep, BackspaceShowsTheMissAndKeepsTheLastHitsComboAndPad) {
    const auto drawn = frames({press(milliseconds(0), U'4'), press(milliseconds(100), U'4'),
                               backspace(milliseconds(200))});
    ASSERT_EQ(drawn.size(), 4U);
    EXPECT_EQ(drawn[3].screen, (ScreenState{.kind = ScreenKind::Miss, .combo = 2, .pad_index = 3}));
}

// A hit adds to the chain only when it comes strictly less than the window after the previous hit.
// With hits at 0, 1 s and 2.5 s the gaps are 1 s and 1.5 s, so the combos are 1, 2 and then 1
// again. The cases one nanosecond either side of the window pin that edge.
TEST(PadStep, ComboRule) {
    struct Case {
        std::string name;
        std::vector<Step> script;
        std::vector<std::uint32_t> combos;
    };
    const std::vector<Case> cases = {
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
        // The resize redraws the first hit, so its combo appears twice.
        {"a resize does not move the window",
         {press(milliseconds(0), U'1'), resize(milliseconds(1400)),
          press(milliseconds(1500), U'1')},
         {1, 1, 1}},
        {"a hit after the fall-back starts a new chain",
         {press(seconds(0), U'1'), press(seconds(1), U'1'), empty_wait(milliseconds(2600)),
          press(milliseconds(2700), U'2')},
         {1, 2, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(combos_drawn(frames(c.script)), c.combos) << c.name;
    }
}

TEST(PadStep, IgnoredEventsChangeNothingAndDoNotMoveTheLastFlashTime) {
    // The shared starting point is a hit at the very start, so its last flash is START. Stepping
    // the event one second later stays within the hold time.
    const PadState hit = step(starting_state(START), {.kind = Kind::Hit}, START).state;
    for (const auto& [name, event] : ignored_events()) {
        EXPECT_EQ(command_for(event), PadCommand{}) << name;
        // The whole state is compared, so a change to the last flash time shows even where the
        // screen is the same. The run through frames() then checks the consequence, a fall-back
        // that is neither lost nor late.
        const PadStep after = step(hit, command_for(event), START + seconds(1));
        EXPECT_EQ(after.state, hit) << name;
        EXPECT_FALSE(after.draw) << name;
        EXPECT_THAT(kinds_drawn(frames(hit_then(event))),
                    testing::ElementsAre(ScreenKind::Idle, ScreenKind::Hit, ScreenKind::Idle))
            << name;
    }
}

// The tick at exactly the hold time must draw nothing, and the one a nanosecond later draws idle.
// The last tick, 80 ms past the hold time, adds no frame, which leaves three: the start, the hit
// and the fall-back.
TEST(PadStep, FallsBackToIdleAtTheFirstTickStrictlyPastTheHoldTime) {
    const auto drawn =
        frames({press(seconds(0), U'6'), empty_wait(milliseconds(80)), empty_wait(HOLD_TIME),
                empty_wait(HOLD_TIME + nanoseconds(1)), empty_wait(HOLD_TIME + milliseconds(80))});
    ASSERT_EQ(drawn.size(), 3U);
    EXPECT_EQ(drawn[2].screen.kind, ScreenKind::Idle);
    EXPECT_EQ(drawn[2].at, HOLD_TIME + nanoseconds(1));
}

// The second miss at 1 s moves the end of the hold to 2.5 s. The tick at 2 s is two seconds after
// the first miss but only one after the second, and the tick at 2.5 s is exactly on the limit, so
// idle first appears at 2.501 s.
TEST(PadStep, MissFallsBackLikeAHitAndANewMissRestartsItsHoldTime) {
    const auto drawn =
        frames({backspace(seconds(0)), backspace(seconds(1)), empty_wait(milliseconds(2000)),
                empty_wait(milliseconds(2500)), empty_wait(milliseconds(2501))});
    EXPECT_THAT(kinds_drawn(drawn), testing::ElementsAre(ScreenKind::Idle, ScreenKind::Miss,
                                                         ScreenKind::Miss, ScreenKind::Idle));
    EXPECT_EQ(drawn[3].at, milliseconds(2501));
}

// A resize only redraws, and the fall-back comes with a tick, so a stream of resizes with no empty
// wait between them keeps the hit on screen well past its hold time. The last flash stays at 10
// ms, which is why the first tick, at 3.03 s, falls back at once.
TEST(PadStep, ContinuousResizesPostponeTheFallBackAndRedrawTheSameHit) {
    std::vector<Step> script = {press(seconds(0), U'7'), press(milliseconds(10), U'7')};
    for (milliseconds t(50); t < seconds(3); t += milliseconds(50)) {
        script.push_back(resize(t));
    }
    script.push_back(empty_wait(milliseconds(3030)));
    const auto drawn = frames(script);
    ASSERT_GE(drawn.size(), 4U);
    // Starts at index 2, the second hit, since index 0 is idle and index 1 is the hit at combo
    // one. The bound leaves out the last frame, the fall-back checked below.
    for (std::size_t i = 2; i + 1 < drawn.size(); ++i) {
        EXPECT_EQ(drawn[i].screen, hit_state(2, 6)) << "draw " << i;
    }
    EXPECT_EQ(drawn.back().screen.kind, ScreenKind::Idle);
    EXPECT_EQ(drawn.back().at, milliseconds(3030));
}

// The two idle frames are the start's and the resize's; ticks at 2, 4 and 5 s add none, however
// long ago the last flash was.
TEST(PadStep, ResizeWhileIdleRedrawsIdleAndTicksWhileIdleDrawNothing) {
    const auto drawn = frames({empty_wait(seconds(2)), resize(milliseconds(2010)),
                               empty_wait(seconds(4)), empty_wait(seconds(5))});
    EXPECT_THAT(kinds_drawn(drawn), testing::ElementsAre(ScreenKind::Idle, ScreenKind::Idle));
}

TEST(PadStep, IdleIsDrawnOnceAfterAFlashNotAtEveryTick) {
    const auto drawn = frames({press(seconds(0), U'1'), empty_wait(seconds(2)),
                               empty_wait(milliseconds(2080)), empty_wait(seconds(9))});
    EXPECT_THAT(kinds_drawn(drawn),
                testing::ElementsAre(ScreenKind::Idle, ScreenKind::Hit, ScreenKind::Idle));
}

// Wrapping would turn the longest chain into combo 0. The step is checked as well as next_combo,
// with a hit one second after the last flash so that the chain is still running.
TEST(PadStep, TheComboStopsAtItsLargestValueInsteadOfWrapping) {
    constexpr auto LARGEST = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(next_combo(1), 2U);
    EXPECT_EQ(next_combo(LARGEST - 1), LARGEST);
    EXPECT_EQ(next_combo(LARGEST), LARGEST);
    const PadState long_chain{.screen = hit_state(LARGEST, 0), .last_flash = START};
    EXPECT_EQ(step(long_chain, {.kind = Kind::Hit}, START + seconds(1)).state.screen,
              hit_state(LARGEST, 0));
}

// ---- The loop as the program runs it: waiting, reading, playing, drawing ----

TEST(PadLoop, StartsByDrawingIdleAndQuitsWithoutDrawingAgain) {
    // The log shows that the clock is read once before the first draw and once after each wait,
    // and that raw input is given back last.
    Rig r({quit(milliseconds(5))});
    ASSERT_TRUE(r.run().ok());
    EXPECT_THAT(r.log,
                testing::ElementsAre("raw on", "now", "draw", "wait", "read", "now", "raw off"));
    EXPECT_TRUE(r.plays.empty());
    EXPECT_EQ(r.steps_left(), 0U);
}

// Clip levels differ, so the size of the rise proves both which clip played and its volume. Key 1
// has level 1/64 and must raise the output by 0.0125; key 8 has 8/64 and must raise it by 0.1.
TEST(PadLoop, EachPadKeyPlaysItsOwnClipAtFourFifths) {
    for (char32_t c = U'1'; c <= U'8'; ++c) {
        const auto pad = static_cast<std::size_t>(c - U'1');
        Rig r({press(milliseconds(10), c), quit(milliseconds(20))});
        ASSERT_TRUE(r.run().ok());
        ASSERT_EQ(r.plays.size(), 1U);
        EXPECT_FLOAT_EQ(r.plays[0], clip_level(pad) * 0.8F) << "pad " << pad;
        EXPECT_EQ(r.draws(), 2U);
    }
}

TEST(PadLoop, BackspacePlaysTheMissClipAtFourFifths) {
    Rig r({press(milliseconds(0), U'4'), backspace(milliseconds(200)), quit(milliseconds(300))});
    ASSERT_TRUE(r.run().ok());
    ASSERT_EQ(r.plays.size(), 2U);
    // The clip of key 4 is still sounding when the miss starts, as clips outlast the test. The
    // rise is measured from the level heard before, so it equals the miss clip alone only if the
    // earlier clip plays on unchanged.
    EXPECT_FLOAT_EQ(r.plays[1], clip_level(MISS) * 0.8F);
    EXPECT_EQ(r.draws(), 3U);
}

// The key's instant is taken as soon as it is read, then the clip starts, then the screen
// is drawn.
TEST(PadLoop, TheTimeIsTakenRightAfterTheReadAndTheClipStartsBeforeTheDraw) {
    Rig r({press(milliseconds(0), U'1'), backspace(milliseconds(10)), quit(milliseconds(20))});
    ASSERT_TRUE(r.run().ok());
    // The rig hears a frame before it logs each call, so "play" stands ahead of the first call
    // made after the clip started. A clip started only after the draw would be logged between
    // "draw" and the next "wait".
    EXPECT_THAT(r.log, testing::ElementsAre("raw on", "now", "draw",                // start
                                            "wait", "read", "now", "play", "draw",  // hit
                                            "wait", "read", "now", "play", "draw",  // miss
                                            "wait", "read", "now", "raw off"));     // quit
}

// A hit is due a stream's delay after its key was read, not after anything the loop did
// before: with 1 ms of delay it is heard at the first frame 1 ms after the key, at 11 ms.
TEST(PadLoop, AHitIsTimedFromTheInstantItsKeyWasRead) {
    Rig r({empty_wait(milliseconds(5)), press(milliseconds(10), U'1'),
           empty_wait(nanoseconds(10'500'000)), empty_wait(milliseconds(11)),
           quit(milliseconds(20))});
    r.time_sound(milliseconds(1));
    ASSERT_TRUE(r.run().ok());
    // The rig logs "wait" before it moves its clock, so the frame at 11 ms is first heard by the
    // clock reading that follows. That puts "play" between "wait" and "now". At 10.5 ms the clip
    // is not yet due, and a hit timed from the wake at 5 ms would have been heard too early.
    EXPECT_THAT(r.log, testing::ElementsAre("raw on", "now", "draw",        // start
                                            "wait", "now",                  // 5 ms
                                            "wait", "read", "now", "draw",  // the key at 10
                                            "wait", "now",                  // 10.5 ms
                                            "wait", "play", "now",          // 11 ms: heard
                                            "wait", "read", "now", "raw off"));
}

TEST(PadLoop, QuitKeysEndTheLoopAtOnceWithSuccess) {
    const std::vector<std::pair<std::string, KeyEvent>> quits = {
        {"Esc", make_key(Key::Escape)},
        {"Esc with Control", make_key(Key::Escape, 0, CONTROL)},
        {"q", make_key(Key::Character, U'q')},
        {"q with Alt", make_key(Key::Character, U'q', ALT)},
        {"q with Control", make_key(Key::Character, U'q', CONTROL)},
        {"q repeated", make_key(Key::Character, U'q', {}, KeyKind::Repeat)},
        {"c with Control", make_key(Key::Character, U'c', CONTROL)},
        {"c with Control and Shift",
         make_key(Key::Character, U'c', {.control = true, .alt = false, .shift = true})},
    };
    for (const auto& [name, key] : quits) {
        // The press of key 4 after the quit key is bait: if the loop went on it would add a play
        // and a draw and leave no step behind.
        Rig r({press(milliseconds(0), U'3'), key_event(milliseconds(100), key),
               press(milliseconds(200), U'4')});
        ASSERT_TRUE(r.run().ok()) << name;
        EXPECT_EQ(r.plays.size(), 1U) << name;
        EXPECT_EQ(r.draws(), 2U) << name;
        EXPECT_EQ(r.steps_left(), 1U) << name;  // nothing read after the quit key
    }
}

TEST(PadLoop, IgnoredEventsPlayAndDrawNothing) {
    for (const auto& [name, event] : ignored_events()) {
        // Same script as in the step's test, now with sound: the only play is the hit's, so the
        // ignored event must not start a clip either.
        Rig r(hit_then(event));
        ASSERT_TRUE(r.run().ok()) << name;
        EXPECT_EQ(r.plays.size(), 1U) << name;
        EXPECT_EQ(r.draws(), 3U) << name;  // start, hit, fall-back
        EXPECT_EQ(r.steps_left(), 0U) << name;
    }
}

TEST(PadLoop, DrawsTheFramesTheStepAsksForOnTheTerminal) {
    // A chain of two, a resize, a miss, then the fall-back after an empty wait past the
    // hold time.
    const std::vector<Step> script = {press(seconds(0), U'2'),
                                      press(milliseconds(100), U'6'),
                                      resize(milliseconds(200)),
                                      backspace(milliseconds(300)),
                                      empty_wait(milliseconds(1000)),
                                      empty_wait(seconds(2)),
                                      quit(seconds(3))};
    // The expected bytes come from the step alone, each screen rendered on a fresh writer.
    // Equality therefore also shows that the loop writes every frame whole, without depending on
    // the one before.
    std::vector<std::string> expected;
    for (const Drawn& d : frames(script)) {
        expected.push_back(frame_bytes(d.screen));
    }
    // Six frames: the start, two hits, the resize, the miss and the fall-back. The wait at 1 s is
    // only 700 ms after the miss and draws nothing; the one at 2 s is 1.7 s after it and draws
    // idle. The check keeps the comparison from passing on a script that asks for less.
    ASSERT_EQ(expected.size(), 6U);
    Rig r(script);
    ASSERT_TRUE(r.run().ok());
    EXPECT_EQ(r.frames_written(), expected);
}

TEST(PadLoop, TheWakeAfterTheOutputThreadsFaultLineDrawsTheFrameWholeOnce) {
    // The line lands inside the frame on a terminal's standard error; the frame it showed
    // is drawn again at the next wake (every wait ends within 80 ms), by the draw the step
    // asks for where it asks for one, and not again after.
    struct Case {
        std::string name;
        std::vector<Step> script;
        // Index into the result of frames(), where 0 is the start's idle frame. Empty when the
        // step already draws at that wake, because that draw replaces the damaged frame and no
        // extra one is due.
        std::optional<std::size_t> drawn_again;  // which of the step's frames is drawn twice
    };
    const std::vector<Case> cases = {
        {"idle, an empty wait",
         {after_a_fault(empty_wait(milliseconds(80))), empty_wait(milliseconds(160)),
          quit(milliseconds(240))},
         0},
        {"a hit, an empty wait",
         {press(milliseconds(0), U'3'), after_a_fault(empty_wait(milliseconds(80))),
          empty_wait(milliseconds(160)), quit(milliseconds(240))},
         1},
        {"a hit, an ignored key",
         {press(milliseconds(0), U'3'), after_a_fault(press(milliseconds(50), U'x')),
          empty_wait(milliseconds(130)), quit(milliseconds(210))},
         1},
        {"a hit, a key that draws anyway",
         {press(milliseconds(0), U'3'), after_a_fault(press(milliseconds(50), U'5')),
          empty_wait(milliseconds(130)), quit(milliseconds(210))},
         std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        // frames() takes no notice of stream_fault, so this is the output as if no fault had
        // happened; the extra frame is added by hand below.
        for (const Drawn& d : frames(c.script)) {
            expected.push_back(frame_bytes(d.screen));
        }
        if (c.drawn_again) {
            const auto again = static_cast<std::ptrdiff_t>(*c.drawn_again);
            // The copy goes right after its original. For idle and an empty wait, [idle] becomes
            // [idle, idle]; for a hit, [idle, hit] becomes [idle, hit, hit]. The value inserted is
            // an element of the same vector, which insert of a single value has to allow.
            expected.insert(expected.begin() + again + 1, expected[*c.drawn_again]);
        }
        Rig r(c.script);
        ASSERT_TRUE(r.run().ok()) << c.name;
        EXPECT_EQ(r.frames_written(), expected) << c.name;
        ASSERT_EQ(r.lines.size(), 2U) << c.name;  // the fault line, then the closing notice
        EXPECT_EQ(r.lines[0],
                  "audio stream error: The requested device is no longer available. For "
                  "example, it has been unplugged.\n")
            << c.name;
    }
}

TEST(PadLoop, EveryWaitIsOneInputWaitOfEightyMilliseconds) {
    // The rig refuses any other wait length with a failure.
    Rig r({empty_wait(milliseconds(80)), press(milliseconds(100), U'1'),
           empty_wait(milliseconds(180)), quit(milliseconds(200))});
    // Success is the proof: one wait of another length would make the rig return an error and
    // run() would fail. The second check ties the constant to its value in milliseconds.
    EXPECT_TRUE(r.run().ok());
    EXPECT_EQ(INPUT_WAIT, milliseconds(80));
}

TEST(PadLoop, TheFirstFailureEndsTheLoopWithItsText) {
    struct Case {
        std::string name;
        std::vector<Step> script;
        // Number of the draw that fails, 0 being the start's idle frame; empty where the script
        // itself holds the failing wait or read. For the fall-back it is 2, after the start and
        // the hit.
        std::optional<int> failing_draw;
        std::string text;
    };
    const std::string draw_failed = "recorded flush failed (os error 5)";
    const std::vector<Case> cases = {
        {"the first draw", {quit(seconds(1))}, 0, draw_failed},
        {"the draw of a hit", {press(seconds(0), U'1'), quit(seconds(1))}, 1, draw_failed},
        {"the draw of a miss", {backspace(seconds(0)), quit(seconds(1))}, 1, draw_failed},
        {"the draw of the fall-back",
         {press(seconds(0), U'1'), empty_wait(seconds(2)), quit(seconds(3))},
         2,
         draw_failed},
        {"the draw of a resize", {resize(seconds(0)), quit(seconds(1))}, 1, draw_failed},
        {"a wait",
         {press(seconds(0), U'1'),
          {.what = Step::What::WaitFails, .at = seconds(1)},
          quit(seconds(2))},
         std::nullopt,
         "wait failed (os error 5)"},
        {"a read",
         {press(seconds(0), U'1'),
          {.what = Step::What::ReadFails, .at = seconds(1)},
          quit(seconds(2))},
         std::nullopt,
         "read failed (os error 5)"},
    };
    for (const Case& c : cases) {
        Rig r(c.script);
        if (c.failing_draw) {
            r.fail_draw(*c.failing_draw);
        }
        // The failing step is taken from the script before its error is returned, so exactly the
        // quit is left over in each case. A loop that carried on after the error would have used
        // it up and ended with success.
        auto result = r.run();
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().text(), c.text) << c.name;
        EXPECT_EQ(r.steps_left(), 1U) << c.name;  // the quit key was never read
    }
}

// A span is never negative: with the instants in the wrong order the result is zero rather than
// minus one second.
TEST(TimeBetween, CountsZeroWhenTheFirstInstantIsNotEarlier) {
    EXPECT_EQ(time_between(START, START + seconds(2)), seconds(2));
    EXPECT_EQ(time_between(START, START), nanoseconds(0));
    EXPECT_EQ(time_between(START + seconds(1), START), nanoseconds(0));
}

TEST(SteadyClock, NeverGoesBack) {
    SteadyClock clock;
    const Instant a = clock.now();
    const Instant b = clock.now();
    // Equal readings are allowed, as two calls in a row may fall within one tick of the clock.
    EXPECT_LE(a, b);
}

}  // namespace
