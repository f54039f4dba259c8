// Input events as the pad loop sees them, and the wait/read pair that delivers them.
// Platform-neutral: POSIX terminals and the Windows console both produce these.
#pragma once

#include <chrono>
#include <cstdint>
#include <variant>

#include "base/io_error.hpp"
#include "base/result.hpp"

enum class Key : std::uint8_t { Character, Backspace, Escape, Enter, Other };
enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct Modifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct KeyEvent {
    Key key = Key::Other;
    char32_t character = 0;  // the Unicode scalar value when key is Key::Character
    Modifiers modifiers;
    KeyKind kind = KeyKind::Press;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

struct ResizeEvent {
    friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

// Focus changes, mouse reports, bytes that are not a key: ignored by the loop.
struct OtherEvent {
    friend bool operator==(const OtherEvent&, const OtherEvent&) = default;
};

using InputEvent = std::variant<KeyEvent, ResizeEvent, OtherEvent>;

enum class WaitOutcome : std::uint8_t { Ready, TimedOut };

class InputSource {
  public:
    virtual ~InputSource() = default;
    // Waits at most `timeout` for an event.
    virtual Result<WaitOutcome, IoError> wait_for_input(std::chrono::nanoseconds timeout) = 0;
    // The next event; does not block after wait_for_input answered Ready.
    virtual Result<InputEvent, IoError> read_input() = 0;
};
