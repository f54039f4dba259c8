#include "input/console_input_win32.hpp"

#include <algorithm>
#include <chrono>

#include "base/wide_text.hpp"
#include "input/terminal_input.hpp"
#include "terminal/console_win32.hpp"

namespace {

using Clock = std::chrono::steady_clock;

Modifiers modifiers_of(std::uint32_t state) {
    Modifiers modifiers;
    modifiers.control = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    modifiers.alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    modifiers.shift = (state & SHIFT_PRESSED) != 0;
    return modifiers;
}

// The key of a record whose character is complete (`character` 0 when it has none).
KeyEvent key_of(const ConsoleInputRecord& key, char32_t character) {
    KeyEvent event;
    event.modifiers = modifiers_of(key.control_key_state);
    event.kind = key.key_down ? KeyKind::Press : KeyKind::Release;
    switch (key.virtual_key_code) {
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
    const std::uint16_t code = key.virtual_key_code;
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

std::vector<InputEvent> translate_key(const ConsoleInputRecord& key, ConsoleInputJoin& join) {
    const char16_t unit = key.character;
    const bool pressed = key.key_down;
    char32_t character = unit;
    if (is_high_surrogate(unit)) {
        join.high_surrogate = unit;
        join.high_surrogate_pressed = pressed;
        return {};
    }
    if (is_low_surrogate(unit)) {
        if (join.high_surrogate == 0 || join.high_surrogate_pressed != pressed) {
            join.high_surrogate = 0;
            KeyEvent broken;  // half a character is no character
            broken.modifiers = modifiers_of(key.control_key_state);
            broken.kind = pressed ? KeyKind::Press : KeyKind::Release;
            return {broken};
        }
        character = code_point_of_pair(join.high_surrogate, unit);
    }
    join.high_surrogate = 0;
    const KeyEvent event = key_of(key, character);
    // A release is one event however many repeats the record counts.
    const std::size_t count = pressed ? std::max<std::uint16_t>(key.repeat_count, 1) : 1;
    return std::vector<InputEvent>(count, event);
}

}  // namespace

std::vector<InputEvent> translate_input_record(const ConsoleInputRecord& record,
                                               ConsoleInputJoin& join) {
    switch (record.kind) {
        case ConsoleInputRecord::Kind::Key:
            return translate_key(record, join);
        case ConsoleInputRecord::Kind::WindowBufferSize:
            return {ResizeEvent{}};
        case ConsoleInputRecord::Kind::Other:
            break;
    }
    return {OtherEvent{}};
}

std::vector<InputEvent> translate_input_record(const INPUT_RECORD& record, ConsoleInputJoin& join) {
    return translate_input_record(console_input_record(record), join);
}

Result<std::unique_ptr<ConsoleInput>, IoError> ConsoleInput::open(ConsoleApi& console) {
    const ConsoleHandle input = TRY(console.open(CONSOLE_INPUT_NAME));
    auto mode = console.get_mode(input);
    Result<void, IoError> switched =
        mode ? console.set_mode(input, *mode | CONSOLE_ENABLE_WINDOW_INPUT) : fail(mode.error());
    if (!switched) {
        console.close(input);
        return fail(std::move(switched).error());
    }
    return std::unique_ptr<ConsoleInput>(new ConsoleInput(console, input, *mode));
}

ConsoleInput::~ConsoleInput() {
    // Nothing is left to tell of a failure here: the source is going away.
    (void)console_.set_mode(input_, original_mode_);
    console_.close(input_);
}
Result<WaitOutcome, IoError> ConsoleInput::wait_for_input(std::chrono::nanoseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (bool first = true;; first = false) {
        if (next_event_ < events_.size()) {
            return WaitOutcome::Ready;
        }
        const auto now = Clock::now();
        // A zero time-out still looks once.
        if (!first && now >= deadline) {
            return WaitOutcome::TimedOut;
        }
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(deadline - now, Clock::duration::zero()));
        const bool signalled =
            TRY(console_.wait_for_input(input_, static_cast<std::uint32_t>(remaining.count())));
        if (!signalled) {
            if (Clock::now() >= deadline) {
                return WaitOutcome::TimedOut;
            }
            continue;  // the system's timer ran short of the deadline
        }
        TRY(read_records());
    }
}

Result<InputEvent, IoError> ConsoleInput::read_input() {
    while (next_event_ >= events_.size()) {
        TRY(wait_for_input(std::chrono::hours(1)));
    }
    InputEvent event = events_[next_event_++];
    if (next_event_ == events_.size()) {
        events_.clear();
        next_event_ = 0;
    }
    return event;
}

// Reads what is waiting, without blocking: the handle was signalled.
Result<void, IoError> ConsoleInput::read_records() {
    constexpr std::size_t RECORDS_PER_READ = 64;
    for (const ConsoleInputRecord& record : TRY(console_.read_input(input_, RECORDS_PER_READ))) {
        for (const InputEvent& event : translate_input_record(record, join_)) {
            events_.push_back(event);
        }
    }
    return {};
}

Result<std::unique_ptr<InputSource>, IoError> open_terminal_input() {
    return std::unique_ptr<InputSource>(TRY(ConsoleInput::open(system_console())));
}
