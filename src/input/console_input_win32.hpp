// Keyboard and resize events of the Windows console (ReadConsoleInputW), as InputEvents.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "input/input.hpp"
#include "terminal/console_api.hpp"

// What one record leaves for the next: the first half of a character outside the Basic
// Multilingual Plane, which the console delivers as two records.
struct ConsoleInputJoin {
    char16_t high_surrogate = 0;
    bool high_surrogate_pressed = false;
};

// The events one input record stands for: a key record gives one key event per repeat
// (the console folds auto-repeats into wRepeatCount), a window-buffer-size record a
// resize, mouse, focus and menu records an OtherEvent. Esc, Backspace and Enter are told
// by their virtual-key code, not their character (Esc can come with the character U+0000);
// Ctrl with a letter or a digit gives that letter or digit, not a control character.
std::vector<InputEvent> translate_input_record(const ConsoleInputRecord& record,
                                               ConsoleInputJoin& join);
std::vector<InputEvent> translate_input_record(const INPUT_RECORD& record, ConsoleInputJoin& join);

// The keys and resizes of the console input buffer ("CONIN$"), waited for on its handle.
class ConsoleInput final : public InputSource {
  public:
    // Opens "CONIN$" on `console`, which must outlive the source, and turns window input on:
    // without it the console may send no window-buffer-size records. Every other bit of the
    // input mode is left as it is; the mode found is put back when the source closes.
    static Result<std::unique_ptr<ConsoleInput>, IoError> open(ConsoleApi& console);

    ConsoleInput(const ConsoleInput&) = delete;
    ConsoleInput& operator=(const ConsoleInput&) = delete;
    ~ConsoleInput() override;

    Result<WaitOutcome, IoError> wait_for_input(std::chrono::nanoseconds timeout) override;
    Result<InputEvent, IoError> read_input() override;

  private:
    ConsoleInput(ConsoleApi& console, ConsoleHandle input, std::uint32_t original_mode)
        : console_(console), input_(input), original_mode_(original_mode) {}

    Result<void, IoError> read_records();

    ConsoleApi& console_;
    ConsoleHandle input_;
    std::uint32_t original_mode_;
    ConsoleInputJoin join_;
    std::vector<InputEvent> events_;  // oldest first
    std::size_t next_event_ = 0;
};
