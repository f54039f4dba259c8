// Console input records as the pad loop's events: keys told by their virtual-key code,
// Ctrl with a letter as that letter, repeats, surrogate pairs, resizes; and the input source
// on a simulated console, which sends resizes only while window input is on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "input/console_input_win32.hpp"
#include "support/simulated_console.hpp"

namespace {

// Checks how Windows console records become input events, first through translate_input_record
// alone and then through ConsoleInput on a simulated console. Records made by key_record are
// compared with events made by character_key and named_key. A ConsoleInputJoin carries half a
// surrogate pair from one call to the next, so each test has its own and passes it to the calls
// that belong together. The source tests check that opening adds window input to the console mode,
// and that closing, or an open that fails, leaves the mode as it was and no handle open.
INPUT_RECORD key_record(bool down, WORD virtual_key, wchar_t character, DWORD state = 0,
                        WORD repeats = 1) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    record.Event.KeyEvent.wRepeatCount = repeats;
    record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    record.Event.KeyEvent.dwControlKeyState = state;
    return record;
}

KeyEvent character_key(char32_t character, KeyKind kind = KeyKind::Press, Modifiers held = {}) {
    return KeyEvent{Key::Character, character, held, kind};
}

// The character is 0, so a record that brings one for a named key, such as Esc with 0x1B, must
// lose it in translation to compare equal.
KeyEvent named_key(Key key, KeyKind kind = KeyKind::Press, Modifiers held = {}) {
    return KeyEvent{key, 0, held, kind};
}

// The fields stand in the order control, alt, shift. Left and right keys share one flag, so either
// Ctrl key gives CONTROL.
constexpr Modifiers CONTROL{true, false, false};
constexpr Modifiers CONTROL_SHIFT{true, false, true};
constexpr Modifiers CONTROL_ALT{true, true, false};
constexpr Modifiers ALT{false, true, false};
constexpr Modifiers SHIFT{false, false, true};

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct KeyCase {
    const char* name;
    INPUT_RECORD record;
    KeyEvent expected;
};

class ConsoleKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(ConsoleKeyTest, BecomesOneKeyEvent) {
    ConsoleInputJoin join;
    const std::vector<InputEvent> events = translate_input_record(GetParam().record, join);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0], InputEvent(GetParam().expected));
}

// With Ctrl but no Alt the virtual key decides, because the record's character is a control code
// or 0: 'C' with 0x03 gives c, and gives C when Shift is held, while Caps Lock changes nothing.
// Without Ctrl, or with Ctrl and Alt together, the record's own character counts, so 'Q' with @
// gives @. A pasted character has virtual key 0 and is known by its character alone. A key with
// neither, such as an arrow or Shift, is Key::Other.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConsoleKeyTest,
    testing::Values(
        KeyCase{"digit_press", key_record(true, '5', L'5'), character_key(U'5')},
        KeyCase{"digit_release", key_record(false, '5', L'5'),
                character_key(U'5', KeyKind::Release)},
        // Wine delivers Esc with the character U+0000.
        KeyCase{"escape_without_character", key_record(true, VK_ESCAPE, 0), named_key(Key::Escape)},
        KeyCase{"escape_with_character", key_record(true, VK_ESCAPE, 0x1B), named_key(Key::Escape)},
        KeyCase{"escape_release", key_record(false, VK_ESCAPE, 0),
                named_key(Key::Escape, KeyKind::Release)},
        KeyCase{"backspace", key_record(true, VK_BACK, 0x08), named_key(Key::Backspace)},
        KeyCase{"enter", key_record(true, VK_RETURN, L'\r'), named_key(Key::Enter)},
        KeyCase{"ctrl_c", key_record(true, 'C', 0x03, LEFT_CTRL_PRESSED),
                character_key(U'c', KeyKind::Press, CONTROL)},
        KeyCase{"right_ctrl_c", key_record(true, 'C', 0x03, RIGHT_CTRL_PRESSED),
                character_key(U'c', KeyKind::Press, CONTROL)},
        KeyCase{"ctrl_c_caps_lock", key_record(true, 'C', 0x03, LEFT_CTRL_PRESSED | CAPSLOCK_ON),
                character_key(U'c', KeyKind::Press, CONTROL)},
        KeyCase{"ctrl_5", key_record(true, '5', 0, LEFT_CTRL_PRESSED),
                character_key(U'5', KeyKind::Press, CONTROL)},
        KeyCase{"ctrl_6", key_record(true, '6', 0x1E, LEFT_CTRL_PRESSED),
                character_key(U'6', KeyKind::Press, CONTROL)},
        KeyCase{"ctrl_shift_c", key_record(true, 'C', 0x03, LEFT_CTRL_PRESSED | SHIFT_PRESSED),
                character_key(U'C', KeyKind::Press, CONTROL_SHIFT)},
        // AltGr is Ctrl+Alt to the console; its character stands, not the letter key.
        KeyCase{"altgr_at_sign", key_record(true, 'Q', L'@', LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED),
                character_key(U'@', KeyKind::Press, CONTROL_ALT)},
        KeyCase{"alt_q", key_record(true, 'Q', L'q', LEFT_ALT_PRESSED),
                character_key(U'q', KeyKind::Press, ALT)},
        KeyCase{"shift_q", key_record(true, 'Q', L'Q', SHIFT_PRESSED),
                character_key(U'Q', KeyKind::Press, SHIFT)},
        KeyCase{"shift_alone", key_record(true, VK_SHIFT, 0, SHIFT_PRESSED),
                named_key(Key::Other, KeyKind::Press, SHIFT)},
        KeyCase{"arrow", key_record(true, VK_LEFT, 0), named_key(Key::Other)},
        KeyCase{"pasted_character", key_record(true, 0, L'\u00e9'), character_key(U'\u00e9')}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST(ConsoleInputRecords, RepeatCountGivesOnePressPerRepeat) {
    ConsoleInputJoin join;
    // One record with a repeat count of 3 stands for three presses, so it gives three equal
    // events; this is why the translation returns a vector.
    const auto events = translate_input_record(key_record(true, '3', L'3', 0, 3), join);
    EXPECT_EQ(events, std::vector<InputEvent>(3, character_key(U'3')));
}

TEST(ConsoleInputRecords, ReleaseIsOneEventWhateverTheRepeatCount) {
    ConsoleInputJoin join;
    // A key goes up only once, so the count of 3 is ignored here.
    const auto events = translate_input_record(key_record(false, '3', L'3', 0, 3), join);
    EXPECT_EQ(events, std::vector<InputEvent>{character_key(U'3', KeyKind::Release)});
}

TEST(ConsoleInputRecords, SurrogatePairBecomesOneCharacter) {
    ConsoleInputJoin join;
    // The high half gives no event and waits in join for the low half. Together they make 0x10000
    // + (0x3E << 10) + 0x141 = 0x1F941. Passing a new join to the second call would lose the first
    // half.
    EXPECT_TRUE(translate_input_record(key_record(true, 0, 0xD83E), join).empty());
    const auto events = translate_input_record(key_record(true, 0, 0xDD41), join);
    EXPECT_EQ(events, std::vector<InputEvent>{character_key(U'\U0001F941')});
    // The pair is used up: the next character stands alone.
    EXPECT_EQ(translate_input_record(key_record(true, '1', L'1'), join),
              std::vector<InputEvent>{character_key(U'1')});
}

TEST(ConsoleInputRecords, LoneLowSurrogateIsNoCharacter) {
    ConsoleInputJoin join;
    // With no high half waiting, the low half cannot form a character. The key press is still
    // reported, as Key::Other, rather than dropped.
    EXPECT_EQ(translate_input_record(key_record(true, 0, 0xDD41), join),
              std::vector<InputEvent>{named_key(Key::Other)});
}

TEST(ConsoleInputRecords, HighSurrogateOfAPressDoesNotPairWithARelease) {
    ConsoleInputJoin join;
    EXPECT_TRUE(translate_input_record(key_record(true, 0, 0xD83E), join).empty());
    // Presses and releases are joined separately: the low half of a release finds no partner in
    // the high half of a press, and counts as a lone one.
    EXPECT_EQ(translate_input_record(key_record(false, 0, 0xDD41), join),
              std::vector<InputEvent>{named_key(Key::Other, KeyKind::Release)});
}

// The new size, 120 by 40, is not part of the expected event, which only says that a resize
// happened.
TEST(ConsoleInputRecords, WindowBufferSizeIsAResize) {
    INPUT_RECORD record{};
    record.EventType = WINDOW_BUFFER_SIZE_EVENT;
    record.Event.WindowBufferSizeEvent.dwSize = COORD{120, 40};
    ConsoleInputJoin join;
    EXPECT_EQ(translate_input_record(record, join), std::vector<InputEvent>{ResizeEvent{}});
}

// Records the loop has no use for still give one event each, not an empty result.
TEST(ConsoleInputRecords, MouseFocusAndMenuAreOtherEvents) {
    ConsoleInputJoin join;
    for (const WORD type : {WORD{MOUSE_EVENT}, WORD{FOCUS_EVENT}, WORD{MENU_EVENT}}) {
        INPUT_RECORD record{};
        record.EventType = type;
        EXPECT_EQ(translate_input_record(record, join), std::vector<InputEvent>{OtherEvent{}})
            << "record type " << type;
    }
}

constexpr std::uint32_t RAW_INPUT_MODE = 0x01F0;  // a fresh console with raw input on

TEST(ConsoleInputSource, AResizeOfTheWindowReachesTheLoop) {
    SimulatedConsole console(80, 25, 0x07);
    console.input_mode = RAW_INPUT_MODE;
    auto input = ConsoleInput::open(console);
    ASSERT_TRUE(input.ok()) << input.error().text();
    // The resize must come after the open: the console sends one only while window input is on,
    // which open turns on. The key queued behind it shows that the order of records is kept.
    console.resize(100, 30);
    console.input_records.push_back({.kind = ConsoleInputRecord::Kind::Key,
                                     .key_down = true,
                                     .repeat_count = 1,
                                     .virtual_key_code = '4',
                                     .character = u'4'});
    // Only what is there already: the simulated console never waits, so a read with nothing
    // waiting would spin.
    std::vector<InputEvent> events;
    while (true) {
        auto waited = (*input)->wait_for_input(std::chrono::nanoseconds(0));
        ASSERT_TRUE(waited.ok()) << waited.error().text();
        // A time-out with a wait of zero means that no event is left, and it is the loop's only
        // normal way out.
        if (*waited == WaitOutcome::TimedOut) {
            break;
        }
        auto event = (*input)->read_input();
        ASSERT_TRUE(event.ok()) << event.error().text();
        events.push_back(*event);
    }
    EXPECT_EQ(events, (std::vector<InputEvent>{ResizeEvent{}, character_key(U'4')}));
}

TEST(ConsoleInputSource, TurnsWindowInputOnAloneAndPutsTheModeBackWhenItCloses) {
    // The starting modes differ in their other bits, which must come through untouched. 0x01F8
    // already has the window input bit, 0x0008, so closing must put back the saved mode; clearing
    // the bit would leave 0x01F0.
    for (const std::uint32_t before :
         {RAW_INPUT_MODE, std::uint32_t{0x01F7}, std::uint32_t{0x01F8}, std::uint32_t{0}}) {
        SimulatedConsole console(80, 25, 0x07);
        console.input_mode = before;
        {
            // The inner scope destroys the source while the console still exists, so the checks
            // after it see the mode and handles as closing left them.
            auto input = ConsoleInput::open(console);
            ASSERT_TRUE(input.ok()) << input.error().text();
            EXPECT_EQ(console.input_mode, before | CONSOLE_ENABLE_WINDOW_INPUT) << before;
        }
        EXPECT_EQ(console.input_mode, before) << before;
        EXPECT_EQ(console.open_handle_count(), 0) << before;
    }
}

TEST(ConsoleInputSource, AFailedOpenLeavesTheModeAndNoHandle) {
    // The two calls fail at different stages of the open: get_mode before the old mode is known,
    // set_mode when it is known but not yet changed. Both must end with the same clean-up.
    for (const char* failing : {"get_mode", "set_mode"}) {
        SimulatedConsole console(80, 25, 0x07);
        console.input_mode = RAW_INPUT_MODE;
        console.fail_call(failing);
        auto input = ConsoleInput::open(console);
        ASSERT_FALSE(input.ok()) << failing;
        EXPECT_EQ(input.error().text(),
                  std::string("simulated console: ") + failing + " failed (os error 31)");
        EXPECT_EQ(console.input_mode, RAW_INPUT_MODE) << failing;
        // A source that never came to exist cannot close anything later, so the failed open itself
        // must leave no handle behind.
        EXPECT_EQ(console.open_handle_count(), 0) << failing;
    }
}

}  // namespace
