// KeyParser: turns the bytes a terminal sends for key presses into InputEvents. Pure: no
// clock and no I/O; the caller reports the pause that tells a lone Esc from the start of a
// longer sequence. Holds a fixed amount of state, whatever it is fed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "input/input.hpp"

class KeyParser {
  public:
    // The events completed by `bytes`; an unfinished sequence waits for the next call.
    std::vector<InputEvent> feed(std::string_view bytes);

    // The bytes so far are ESC, or ESC and "[" or "O", with nothing after: they are the Esc
    // key (or Alt with "[" or "O") if no more bytes follow promptly, else a sequence's start.
    bool escape_pending() const;
    // The pause has come: the pending bytes are keys of their own.
    std::vector<InputEvent> expire_escape();

  private:
    enum class State : std::uint8_t { Ground, Escape, ControlSequence, SingleShift, Utf8 };

    void take(unsigned char byte, std::vector<InputEvent>& events);
    void take_key_byte(unsigned char byte, bool alt, std::vector<InputEvent>& events);
    void take_sequence_byte(unsigned char byte, std::vector<InputEvent>& events);
    void take_utf8_byte(unsigned char byte, std::vector<InputEvent>& events);

    State state_ = State::Ground;
    // Escape sequences: bytes after the introducer, and whether the sequence grew too long
    // to be a key and is being skipped.
    std::size_t sequence_length_ = 0;
    bool sequence_overflowed_ = false;
    // A character of several bytes so far, and whether ESC came first (Alt).
    Utf8Decoder utf8_;
    bool utf8_alt_ = false;
};

// Longest escape sequence taken for a key; anything longer is skipped to its end.
inline constexpr std::size_t KEY_SEQUENCE_LIMIT = 32;
