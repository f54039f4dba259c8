/*
 * Decodes terminal key bytes with a state machine that takes one byte at a time. feed hands the
 * bytes to take, which routes them by state_: single keys to take_key_byte, the body of an escape
 * sequence to take_sequence_byte, the rest of a multi-byte character to take_utf8_byte. These
 * append to one event list and return state_ to Ground when a key or a broken piece ends. state_
 * outlives the call, so a key may be split between reads. Bytes alone cannot settle a lone ESC, so
 * the caller pairs escape_pending with expire_escape after a pause.
 */
#include "input/key_parser.hpp"

namespace {

constexpr unsigned char ESC = 0x1B;

KeyEvent key(Key which, bool alt = false) {
    KeyEvent event;
    event.key = which;
    event.modifiers.alt = alt;
    return event;
}

// Shift is never set: a capital arrives as its own character, so byte 0x41 gives 'A' without the
// modifier.
KeyEvent character(char32_t value, bool control, bool alt) {
    KeyEvent event;
    event.key = Key::Character;
    event.character = value;
    event.modifiers.control = control;
    event.modifiers.alt = alt;
    return event;
}

bool is_parameter_or_intermediate(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x3F;
}
bool is_final(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

}  // namespace

std::vector<InputEvent> KeyParser::feed(std::string_view bytes) {
    std::vector<InputEvent> events;
    for (const char byte : bytes) {
        take(static_cast<unsigned char>(byte), events);
    }
    return events;
}

// One byte past the introducer ends the doubt: after ESC [ 1 this is false, and the parser waits
// for the rest however long it takes.
bool KeyParser::escape_pending() const {
    return state_ == State::Escape ||
           ((state_ == State::ControlSequence || state_ == State::SingleShift) &&
            sequence_length_ == 0);
}

std::vector<InputEvent> KeyParser::expire_escape() {
    std::vector<InputEvent> events;
    if (!escape_pending()) {
        return events;
    }
    switch (state_) {
        case State::Escape:
            events.emplace_back(key(Key::Escape));
            break;
        case State::ControlSequence:
            events.emplace_back(character(U'[', false, true));
            break;
        // Only SingleShift gets here, since the check above turned the other states away.
        default:
            events.emplace_back(character(U'O', false, true));
            break;
    }
    state_ = State::Ground;
    return events;
}

void KeyParser::take(unsigned char byte, std::vector<InputEvent>& events) {
    switch (state_) {
        case State::Ground:
            if (byte == ESC) {
                state_ = State::Escape;
            } else {
                take_key_byte(byte, false, events);
            }
            return;
        case State::Escape:
            if (byte == '[' || byte == 'O') {
                state_ = byte == '[' ? State::ControlSequence : State::SingleShift;
                sequence_length_ = 0;
                sequence_overflowed_ = false;
            } else if (byte == ESC) {
                // The first of two: Esc on its own; the second starts afresh.
                events.emplace_back(key(Key::Escape));
            } else {
                // Ground must be set first: take_key_byte may move on to Utf8, and a later reset
                // would lose that.
                state_ = State::Ground;
                take_key_byte(byte, true, events);
            }
            return;
        case State::ControlSequence:
        case State::SingleShift:
            take_sequence_byte(byte, events);
            return;
        case State::Utf8:
            take_utf8_byte(byte, events);
            return;
    }
}

// The order of the tests matters: 0x08, 0x09 and 0x0D would otherwise fall into the Ctrl+letter
// range as h, i and m. ESC never arrives here, as take handles it in both calling states.
void KeyParser::take_key_byte(unsigned char byte, bool alt, std::vector<InputEvent>& events) {
    if (byte == 0x7F || byte == 0x08) {
        events.emplace_back(key(Key::Backspace, alt));
    } else if (byte == 0x0D) {
        events.emplace_back(key(Key::Enter, alt));
    } else if (byte == 0x09) {
        events.emplace_back(key(Key::Other, alt));  // Tab
    } else if (byte == 0x00) {
        events.emplace_back(character(U' ', true, alt));  // Ctrl+Space
    } else if (byte < 0x1B) {
        // For example 0x03 + 0x60 = 0x63, Ctrl with 'c'.
        events.emplace_back(character(char32_t{byte} + 0x60, true, alt));  // Ctrl+a to Ctrl+z
    } else if (byte < 0x20) {
        events.emplace_back(character(char32_t{byte} + 0x40, true, alt));  // Ctrl+\ ] ^ _
    } else if (byte < 0x7F) {
        events.emplace_back(character(byte, false, alt));
    } else if (utf8_.feed(byte) == Utf8Decoder::Step::NeedMore) {
        state_ = State::Utf8;
        utf8_alt_ = alt;
    } else {
        events.emplace_back(OtherEvent{});  // not the first byte of any character
    }
}

void KeyParser::take_sequence_byte(unsigned char byte, std::vector<InputEvent>& events) {
    if (is_final(byte) || is_parameter_or_intermediate(byte)) {
        ++sequence_length_;
        // The final byte counts too: 32 bytes after the introducer still make a key, the 33rd does
        // not.
        if (sequence_length_ > KEY_SEQUENCE_LIMIT) {
            sequence_overflowed_ = true;
        }
        if (is_final(byte)) {
            // Arrows, function keys and the like: a key the loop has no use for. Something
            // that long is no key at all.
            events.emplace_back(sequence_overflowed_ ? InputEvent{OtherEvent{}}
                                                     : InputEvent{key(Key::Other)});
            state_ = State::Ground;
        }
        return;
    }
    // A byte no sequence may hold ends it broken; the byte itself is read afresh.
    events.emplace_back(OtherEvent{});
    // With Ground set, an ESC that cuts a sequence short starts a new one instead of being lost.
    state_ = State::Ground;
    take(byte, events);
}

void KeyParser::take_utf8_byte(unsigned char byte, std::vector<InputEvent>& events) {
    switch (utf8_.feed(byte)) {
        case Utf8Decoder::Step::NeedMore:
            return;
        case Utf8Decoder::Step::CodePoint:
            state_ = State::Ground;
            // ESC C3 A9 ends here as Alt with U+00E9; the flag was kept since the lead byte.
            events.emplace_back(character(utf8_.code_point(), false, utf8_alt_));
            return;
        case Utf8Decoder::Step::Broken:
            // The character so far is one broken event; the byte itself is read afresh.
            events.emplace_back(OtherEvent{});
            state_ = State::Ground;
            take(byte, events);
            return;
        // Unlike Broken, the byte is used up here, so one event covers it and it is not read
        // again.
        case Utf8Decoder::Step::NotALead:
        case Utf8Decoder::Step::NotUnicode:
            state_ = State::Ground;
            events.emplace_back(OtherEvent{});
            return;
    }
}
