// TerminalWriter: the command layer through which every byte of the display goes. A
// command appends its escape sequence to the buffered standard output, or, on a console
// that does not take escape sequences, flushes what is buffered and makes console calls.
// Only flush hands buffered bytes to the terminal.
#pragma once

#include <cstdint>
#include <string_view>

#include "display/output_sink.hpp"
#include "display/terminal_memos.hpp"
#include "display/text_color.hpp"

class TerminalWriter {
  public:
    // The process's standard output, with the process's memos.
    TerminalWriter();
    TerminalWriter(OutputSink& output, TerminalMemos& memos) : output_(&output), memos_(&memos) {}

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
    TerminalMemos* memos_;
};
