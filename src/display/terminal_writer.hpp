// TerminalWriter: the command layer through which every byte of the display goes. A
// command appends its escape sequence to the buffered standard output, or, on a console
// that does not take escape sequences, flushes what is buffered and makes console calls.
// Only flush hands buffered bytes to the terminal.
#pragma once

#include <cstdint>
#include <string_view>

#include "display/console_state.hpp"
#include "display/output_sink.hpp"
#include "display/terminal_probe.hpp"
#include "display/text_color.hpp"

class TerminalWriter {
  public:
    // The process's standard output, with the process's probe and console state.
    TerminalWriter();
    // The writer holds no state of its own: the console state is shared by every writer that
    // drives the same console.
    TerminalWriter(OutputSink& output, TerminalProbe& probe, ConsoleState& console_state)
        : output_(&output), probe_(&probe), console_state_(&console_state) {}

    Result<void, IoError> clear_screen();
    // 0-based column and row.
    Result<void, IoError> move_cursor(std::uint16_t column, std::uint16_t row);
    Result<void, IoError> set_foreground(TextColor color);
    Result<void, IoError> reset_colors();
    // UTF-8 text, written unchanged on either path.
    Result<void, IoError> print(std::string_view text);
    Result<void, IoError> hide_cursor();
    Result<void, IoError> show_cursor();
    Result<void, IoError> switch_to_alternate_screen();
    Result<void, IoError> switch_to_main_screen();
    Result<void, IoError> flush();

  private:
    // The console form runs after a flush, so text queued earlier reaches the console before
    // the console call takes effect.
    template <class ConsoleForm>
    Result<void, IoError> command(std::string_view escape_form, ConsoleForm console_form);

    OutputSink* output_;
    TerminalProbe* probe_;
    ConsoleState* console_state_;
};
