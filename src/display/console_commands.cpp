/*
 * Carries out the display commands as console calls. The clear, cursor and colour commands open
 * the active buffer by name for the length of one call, so they act on whichever buffer is shown
 * at that moment. What must last between calls sits in ConsoleState: the attributes recorded
 * before a colour change, which the reset puts back, and the two screen handles that the switch to
 * the alternate screen leaves for the switch back.
 */
#include "display/console_commands.hpp"

#include <string>
#include <utility>

namespace {

// The active screen buffer, opened for one command and closed when it is done.
class ActiveBuffer {
  public:
    static Result<ActiveBuffer, IoError> open(ConsoleApi& console) {
        return ActiveBuffer(console, TRY(console.open(CONSOLE_OUTPUT_NAME)));
    }
    // The source is left without a handle, so its destructor closes nothing and the handle is
    // closed once.
    ActiveBuffer(ActiveBuffer&& other) noexcept
        : console_(other.console_), handle_(std::exchange(other.handle_, std::nullopt)) {}
    ActiveBuffer(const ActiveBuffer&) = delete;
    ActiveBuffer& operator=(const ActiveBuffer&) = delete;
    ActiveBuffer& operator=(ActiveBuffer&&) = delete;
    ~ActiveBuffer() {
        if (handle_) {
            console_->close(*handle_);
        }
    }
    ConsoleHandle handle() const { return *handle_; }

  private:
    ActiveBuffer(ConsoleApi& console, ConsoleHandle handle) : console_(&console), handle_(handle) {}
    ConsoleApi* console_;
    std::optional<ConsoleHandle> handle_;
};

std::uint16_t console_color_bits(const TextColor& color) {
    // The console has no 24-bit colour: an Rgb colour shows as a black foreground.
    return std::holds_alternative<HelpGrey>(color) ? CONSOLE_HELP_GREY : 0;
}

}  // namespace

Result<void, IoError> console_clear_screen(ConsoleApi& console) {
    const auto buffer = TRY(ActiveBuffer::open(console));
    const auto info = TRY(console.get_screen_buffer_info(buffer.handle()));
    // The whole buffer, not only the visible window, so no old text waits in the scroll-back.
    const auto cells = static_cast<std::uint32_t>(static_cast<std::uint16_t>(info.size.x)) *
                       static_cast<std::uint16_t>(info.size.y);
    const ConsoleCoord origin{0, 0};
    TRY(console.fill_output_character(buffer.handle(), ' ', cells, origin));
    TRY(console.fill_output_attribute(buffer.handle(), info.attributes, cells, origin));
    return console.set_cursor_position(buffer.handle(), origin);
}

Result<void, IoError> console_move_cursor(ConsoleApi& console, std::uint16_t column,
                                          std::uint16_t row) {
    // Checked before the narrowing casts below: column 40000 would turn into -25536. The error
    // code is 0 because no system call failed.
    if (column > CONSOLE_LARGEST_POSITION || row > CONSOLE_LARGEST_POSITION) {
        return fail(IoError{"cursor position (" + std::to_string(column) + ", " +
                                std::to_string(row) + ") is beyond the console's range",
                            0});
    }
    const auto buffer = TRY(ActiveBuffer::open(console));
    return console.set_cursor_position(
        buffer.handle(), {static_cast<std::int16_t>(column), static_cast<std::int16_t>(row)});
}

Result<void, IoError> console_set_foreground(ConsoleApi& console, ConsoleState& state,
                                             TextColor color) {
    const auto buffer = TRY(ActiveBuffer::open(console));
    const auto info = TRY(console.get_screen_buffer_info(buffer.handle()));
    // Must come before the attributes are changed, since console_reset_colors puts back what is
    // recorded here.
    state.record_attributes_once(info.attributes);
    // With attributes 0x0017, HelpGrey gives 0x0018 and an Rgb colour 0x0010: the background
    // 0x0010 stays in both.
    const auto attributes = static_cast<std::uint16_t>(console_color_bits(color) |
                                                       (info.attributes & CONSOLE_BACKGROUND_BITS));
    return console.set_text_attribute(buffer.handle(), attributes);
}

Result<void, IoError> console_reset_colors(ConsoleApi& console, const ConsoleState& state) {
    const auto recorded = state.recorded_attributes();
    // Nothing recorded means console_set_foreground has recorded no colours to go back to, so the
    // console is left alone and the call succeeds.
    if (!recorded) {
        return {};
    }
    const auto buffer = TRY(ActiveBuffer::open(console));
    return console.set_text_attribute(buffer.handle(), *recorded);
}

Result<void, IoError> console_set_cursor_visible(ConsoleApi& console, bool visible) {
    const auto buffer = TRY(ActiveBuffer::open(console));
    // The call sets size and visibility together, so the size is given even when the cursor is
    // being hidden.
    return console.set_cursor_info(buffer.handle(), {CONSOLE_CURSOR_SIZE, visible});
}

// Unlike the other commands, this one keeps its handles open after it returns: they pass to the
// state, and console_switch_to_main_screen closes them. The state is written last, so a failure on
// the way closes what was opened and leaves the state as it was.
Result<void, IoError> console_switch_to_alternate_screen(ConsoleApi& console, ConsoleState& state) {
    auto& screens = state.screens();
    if (screens.alternate) {
        return {};  // already shown
    }
    // Keep a handle on the buffer shown now: it is the one to go back to.
    const ConsoleHandle shown = TRY(console.open(CONSOLE_OUTPUT_NAME));
    auto created = console.create_screen_buffer();
    if (!created) {
        console.close(shown);
        return fail(std::move(created).error());
    }
    if (auto activated = console.set_active_screen_buffer(*created); !activated) {
        console.close(*created);
        console.close(shown);
        return activated;
    }
    screens.main = shown;
    screens.alternate = *created;
    return {};
}

Result<void, IoError> console_switch_to_main_screen(ConsoleApi& console, ConsoleState& state) {
    auto& screens = state.screens();
    if (!screens.main) {
        return {};  // the alternate screen was never shown: the main screen is
    }
    // The main buffer is shown before the alternate one is closed. If that fails, both handles
    // stay in the state and the switch can be tried again.
    TRY(console.set_active_screen_buffer(*screens.main));
    console.close(*screens.alternate);
    console.close(*screens.main);
    // Main and alternate are set and cleared together, which is why testing one of them above is
    // enough. Once cleared, a second call does nothing.
    screens = {};
    return {};
}
