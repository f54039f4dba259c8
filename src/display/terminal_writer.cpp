#include "display/terminal_writer.hpp"

#include <array>
#include <charconv>

#include "display/buffered_output.hpp"
#include "display/console_commands.hpp"
#include "display/mode_sequences.hpp"

namespace {

// Room for the longest sequence built here: "\x1b[38;2;255;255;255m".
constexpr std::size_t SEQUENCE_ROOM = 32;

class SequenceText {
  public:
    SequenceText& operator<<(std::string_view text) {
        // Nothing checks the room here: the pieces put into one object must total at most
        // SEQUENCE_ROOM bytes. The longest, a full RGB colour, takes 19.
        for (const char c : text) {
            bytes_[size_++] = c;
        }
        return *this;
    }
    SequenceText& operator<<(unsigned number) {
        const auto [end, error] =
            std::to_chars(bytes_.data() + size_, bytes_.data() + bytes_.size(), number);
        (void)error;  // the room above fits every number written here
        // `end` is one past the last digit written, so the next piece follows directly.
        size_ = static_cast<std::size_t>(end - bytes_.data());
        return *this;
    }
    std::string_view view() const { return {bytes_.data(), size_}; }

  private:
    std::array<char, SEQUENCE_ROOM> bytes_{};
    std::size_t size_ = 0;
};

}  // namespace

TerminalWriter::TerminalWriter()
    : TerminalWriter(standard_output(), process_terminal_probe(), process_console_state()) {}

template <class ConsoleForm>
Result<void, IoError> TerminalWriter::command(std::string_view escape_form,
                                              ConsoleForm console_form) {
    if (probe_->escape_sequences_supported()) {
        return output_->write(escape_form);
    }
    // An error from the flush is returned and the console call is not made.
    TRY(output_->flush());
    return console_form();
}

Result<void, IoError> TerminalWriter::clear_screen() {
    return command("\x1b[2J", [this] { return console_clear_screen(probe_->console()); });
}

Result<void, IoError> TerminalWriter::move_cursor(std::uint16_t column, std::uint16_t row) {
    // The sequence counts from 1, and the sum wraps at 16 bits as every position sum of the
    // layout does (the renderer's top + k): 65535 goes out as 0, which terminals read as 1, the
    // first cell. Only a position no terminal reaches meets it, and wrapping there keeps the
    // frame's bytes one function of 16-bit values from the layout to the wire.
    SequenceText text;
    // The row goes first, unlike in the parameters: column 4, row 0 gives "\x1b[1;5H", and 65535
    // becomes 0.
    text << "\x1b[" << static_cast<std::uint16_t>(row + 1U) << ";"
         << static_cast<std::uint16_t>(column + 1U) << "H";
    return command(text.view(),
                   [&] { return console_move_cursor(probe_->console(), column, row); });
}

Result<void, IoError> TerminalWriter::set_foreground(TextColor color) {
    SequenceText text;
    text << "\x1b[";
    // With colour suppressed the parameters are left out: "\x1b[m" resets the colour.
    if (probe_->escape_sequences_supported() && !probe_->color_suppressed()) {
        // Rgb{255, 0, 10} gives "\x1b[38;2;255;0;10m"; the other alternative, HelpGrey, gives
        // "\x1b[38;5;8m".
        if (const auto* rgb = std::get_if<Rgb>(&color)) {
            text << "38;2;" << unsigned{rgb->red} << ";" << unsigned{rgb->green} << ";"
                 << unsigned{rgb->blue};
        } else {
            text << "38;5;8";
        }
    }
    text << "m";
    // The console form takes `color` itself, so the text built above goes unused on that path.
    return command(text.view(), [&] {
        return console_set_foreground(probe_->console(), *console_state_, color);
    });
}

Result<void, IoError> TerminalWriter::reset_colors() {
    return command("\x1b[0m",
                   [this] { return console_reset_colors(probe_->console(), *console_state_); });
}

Result<void, IoError> TerminalWriter::print(std::string_view text) {
    // This bypasses command(), as both paths write the same bytes; a later console command flushes
    // them before its own call.
    return output_->write(text);
}

Result<void, IoError> TerminalWriter::hide_cursor() {
    return command(HIDE_CURSOR,
                   [this] { return console_set_cursor_visible(probe_->console(), false); });
}

Result<void, IoError> TerminalWriter::show_cursor() {
    return command(SHOW_CURSOR,
                   [this] { return console_set_cursor_visible(probe_->console(), true); });
}

Result<void, IoError> TerminalWriter::switch_to_alternate_screen() {
    return command(ALTERNATE_SCREEN, [this] {
        return console_switch_to_alternate_screen(probe_->console(), *console_state_);
    });
}

Result<void, IoError> TerminalWriter::switch_to_main_screen() {
    return command(MAIN_SCREEN, [this] {
        return console_switch_to_main_screen(probe_->console(), *console_state_);
    });
}

Result<void, IoError> TerminalWriter::flush() {
    return output_->flush();
}
