/*
 * Turns Windows console input records into the program's input events and hands them out one at a
 * time, with waits that can time out. The path runs from wait_for_input, which sleeps on the
 * console handle, through read_records, which fetches a batch, to translate_input_record, whose
 * events join a queue that read_input empties. One record may give no event, one or several, so a
 * signalled handle does not yet mean that there is something to return. The queue and the
 * half-finished surrogate pair outlast each call, so a character split between two batches is
 * still joined.
 */
#include "display/console_input_win32.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/system_error_text.hpp"
#include "display/terminal_input.hpp"

namespace {

using Clock = std::chrono::steady_clock;

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

Modifiers modifiers_of(DWORD state) {
    Modifiers modifiers;
    modifiers.control = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    modifiers.alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    modifiers.shift = (state & SHIFT_PRESSED) != 0;
    return modifiers;
}

// The key of a record whose character is complete (`character` 0 when it has none).
KeyEvent key_of(const KEY_EVENT_RECORD& key, char32_t character) {
    KeyEvent event;
    event.modifiers = modifiers_of(key.dwControlKeyState);
    event.kind = key.bKeyDown != FALSE ? KeyKind::Press : KeyKind::Release;
    // The key code decides before the character does: Escape, Backspace and Enter also carry
    // control characters (Escape U+001B), which would otherwise go out as Key::Character.
    switch (key.wVirtualKeyCode) {
        case VK_ESCAPE:
            event.key = Key::Escape;
            return event;
        case VK_BACK:
            event.key = Key::Backspace;
            return event;
        case VK_RETURN:
            event.key = Key::Enter;
            return event;
        default:
            break;
    }
    const WORD code = key.wVirtualKeyCode;
    // The test for a character below 0x20 leaves AltGr alone: it is reported as Control with Alt,
    // but the character it types is printable and goes through unchanged further down. For Ctrl+C
    // the code 0x43 becomes 0x43 - 0x41 + 0x61 = 0x63, "c"; with Shift it stays "C".
    if (event.modifiers.control && character < 0x20 && code >= 'A' && code <= 'Z') {
        // Ctrl+C comes as U+0003: the key is the letter, Control is among the modifiers.
        // Caps Lock plays no part, as on a terminal, where Ctrl+C is always the same byte.
        event.key = Key::Character;
        event.character = event.modifiers.shift ? char32_t(code) : char32_t(code - 'A' + 'a');
        return event;
    }
    if (event.modifiers.control && character < 0x20 && code >= '0' && code <= '9') {
        // Ctrl with a digit gives no character, or a control one (Ctrl+2, Ctrl+6).
        event.key = Key::Character;
        event.character = char32_t(code);
        return event;
    }
    if (character != 0) {
        event.key = Key::Character;
        event.character = character;
    }
    return event;
}

std::vector<InputEvent> translate_key(const KEY_EVENT_RECORD& key, ConsoleInputJoin& join) {
    const auto unit = static_cast<char16_t>(key.uChar.UnicodeChar);
    const bool pressed = key.bKeyDown != FALSE;
    char32_t character = unit;
    // The first half gives no event and waits in `join` for the second. Presses and releases each
    // bring their own halves, so the direction is kept too and only halves of the same direction
    // are joined.
    if (is_high_surrogate(unit)) {
        join.high_surrogate = unit;
        join.high_surrogate_pressed = pressed;
        return {};
    }
    if (is_low_surrogate(unit)) {
        if (join.high_surrogate == 0 || join.high_surrogate_pressed != pressed) {
            join.high_surrogate = 0;
            KeyEvent broken;  // half a character is no character
            broken.modifiers = modifiers_of(key.dwControlKeyState);
            broken.kind = pressed ? KeyKind::Press : KeyKind::Release;
            return {broken};
        }
        // For example, D83D then DE00: 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        character = 0x10000 + ((char32_t(join.high_surrogate) - 0xD800) << 10) + (unit - 0xDC00);
    }
    // Also reached by a unit that is no surrogate, so a first half left waiting is dropped and
    // cannot pair with a later, unrelated second half.
    join.high_surrogate = 0;
    const KeyEvent event = key_of(key, character);
    // A release is one event however many repeats the record counts.
    const std::size_t count = pressed ? std::max<WORD>(key.wRepeatCount, 1) : 1;
    // A held key may arrive as one record with a repeat count: a count of 3 gives three equal
    // presses.
    return std::vector<InputEvent>(count, event);
}

}  // namespace

std::vector<InputEvent> translate_input_record(const INPUT_RECORD& record, ConsoleInputJoin& join) {
    switch (record.EventType) {
        case KEY_EVENT:
            return translate_key(record.Event.KeyEvent, join);
        case WINDOW_BUFFER_SIZE_EVENT:
            return {ResizeEvent{}};
        default:
            return {OtherEvent{}};
    }
}

Result<std::unique_ptr<ConsoleInput>, IoError> ConsoleInput::open() {
    HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        return fail(last_system_io_error("cannot open the console CONIN$"));
    }
    return std::unique_ptr<ConsoleInput>(new ConsoleInput(input));
}

ConsoleInput::~ConsoleInput() {
    CloseHandle(input_);
}

Result<WaitOutcome, IoError> ConsoleInput::wait_for_input(std::chrono::nanoseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Each round looks at the queue first, so events left from an earlier batch are returned
    // without a system call. A batch that gave no event leads to another wait for the time still
    // left, not for the whole time-out again.
    for (bool first = true;; first = false) {
        if (next_event_ < events_.size()) {
            return WaitOutcome::Ready;
        }
        const auto now = Clock::now();
        // A zero time-out still looks once.
        if (!first && now >= deadline) {
            return WaitOutcome::TimedOut;
        }
        // Rounded up, because 0.4 ms cut down to 0 would make the loop spin until the deadline.
        // The lower bound of zero matters on the first round, when the deadline may already have
        // passed.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(deadline - now, Clock::duration::zero()));
        const DWORD outcome = WaitForSingleObject(input_, static_cast<DWORD>(remaining.count()));
        if (outcome == WAIT_TIMEOUT) {
            if (Clock::now() >= deadline) {
                return WaitOutcome::TimedOut;
            }
            continue;  // the system's timer ran short of the deadline
        }
        if (outcome != WAIT_OBJECT_0) {
            return fail(last_system_io_error("cannot wait for console input"));
        }
        TRY(read_records());
    }
}

Result<InputEvent, IoError> ConsoleInput::read_input() {
    // A time-out is no result here: the hour only bounds a single wait, and the loop starts the
    // next one until an event or a failure comes.
    while (next_event_ >= events_.size()) {
        auto waited = wait_for_input(std::chrono::hours(1));
        if (!waited) {
            return fail(std::move(waited).error());
        }
    }
    InputEvent event = events_[next_event_++];
    // The queue is emptied only once its last event is out; until then the index moves and nothing
    // is shifted.
    if (next_event_ == events_.size()) {
        events_.clear();
        next_event_ = 0;
    }
    return event;
}

// Reads what is waiting, without blocking: the handle was signalled.
Result<void, IoError> ConsoleInput::read_records() {
    DWORD waiting = 0;
    if (GetNumberOfConsoleInputEvents(input_, &waiting) == FALSE) {
        return fail(last_system_io_error("cannot read console input"));
    }
    // ReadConsoleInputW blocks until there is at least one record, so with none waiting it must
    // not be called, or the caller's time-out would not hold.
    if (waiting == 0) {
        return {};
    }
    // At most 64 records are taken at a time; with 100 waiting, the other 36 stay in the console's
    // buffer, which keeps the handle signalled for the next wait.
    std::array<INPUT_RECORD, 64> records{};
    DWORD count = 0;
    if (ReadConsoleInputW(input_, records.data(),
                          std::min<DWORD>(waiting, static_cast<DWORD>(records.size())),
                          &count) == FALSE) {
        return fail(last_system_io_error("cannot read console input"));
    }
    for (DWORD i = 0; i < count; ++i) {
        for (const InputEvent& event : translate_input_record(records[i], join_)) {
            events_.push_back(event);
        }
    }
    return {};
}

Result<std::unique_ptr<InputSource>, IoError> open_terminal_input() {
    auto input = ConsoleInput::open();
    if (!input) {
        return fail(std::move(input).error());
    }
    return std::unique_ptr<InputSource>(std::move(input).value());
}
