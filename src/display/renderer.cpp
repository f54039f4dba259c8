#include "display/renderer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "base/fatal.hpp"
#include "display/block_font.hpp"

namespace {

// The help line is centred by its 44 bytes, not the 42 columns it covers, and on purpose: its
// two middle dots are two bytes each, and the frame's bytes are fixed by that count (on 80
// columns it starts at column 18, with 18 free on its left and 20 on its right). It is the
// counter's rule as well, so the layout never needs to know how wide a character shows.
constexpr std::uint16_t HELP_BYTES = HELP_TEXT.size();
constexpr std::uint16_t COUNTER_OFFSET = 6;
// Counted up from the number of rows: 24 rows put the help line at row 22.
constexpr std::uint16_t HELP_OFFSET = 2;
constexpr std::uint32_t RAMP_STEPS = 7;

// Layout arithmetic is unsigned 16-bit: a subtraction stops at 0, an addition wraps.
std::uint16_t saturating_minus(std::uint16_t value, std::uint16_t amount) {
    return value > amount ? static_cast<std::uint16_t>(value - amount) : 0;
}

std::uint16_t wrapping_plus(std::uint16_t value, std::uint16_t amount) {
    return static_cast<std::uint16_t>(value + amount);
}

// Subtracted as int because a channel may fall along the ramp: from 200 to 50 is -150.
float channel_difference(std::uint8_t to, std::uint8_t from) {
    return static_cast<float>(int{to} - int{from});
}

std::uint8_t channel(float value) {
    // Truncation toward zero, after clamping.
    return static_cast<std::uint8_t>(std::clamp(value, 0.0F, 255.0F));
}

}  // namespace

Rgb combo_color(std::uint32_t combo) {
    // Combos 0 and 1 both give the start colour; the test keeps 0 - 1 from wrapping to a huge step
    // count. Combo 4 lies 3/7 of the way along, and from combo 8 on t stays at 1, the end colour.
    const std::uint32_t steps = combo > 0 ? combo - 1 : 0;
    const float t = std::min(static_cast<float>(steps) / static_cast<float>(RAMP_STEPS), 1.0F);
    // Product first, then the sum, all in single precision.
    const float red_product = channel_difference(RAMP_END.red, RAMP_START.red) * t;
    const float green_product = channel_difference(RAMP_END.green, RAMP_START.green) * t;
    const float blue_product = channel_difference(RAMP_END.blue, RAMP_START.blue) * t;
    return {channel(red_product + static_cast<float>(RAMP_START.red)),
            channel(green_product + static_cast<float>(RAMP_START.green)),
            channel(blue_product + static_cast<float>(RAMP_START.blue))};
}

Result<void, IoError> draw_screen(const ScreenState& state, TerminalWriter& writer,
                                  TerminalDevice& device) {
    // Only a hit uses the pad index, so it is not checked for the other kinds. The check comes
    // before any output and keeps a bad index from reaching BlockFont::digit().
    if (state.kind == ScreenKind::Hit && !BlockFont::has_digit(state.pad_index)) {
        fatal("draw_screen: pad index " + std::to_string(state.pad_index) + " has no digit glyph");
    }
    // Asked before the screen is cleared, so a failure here leaves the previous picture standing.
    const TerminalSize size = TRY(device.terminal_size());
    const std::uint16_t columns = size.columns;
    const std::uint16_t rows = size.rows;

    TRY(writer.clear_screen());
    if (state.kind != ScreenKind::Idle) {
        const bool hit = state.kind == ScreenKind::Hit;
        const Glyph& glyph = hit ? BlockFont::digit(state.pad_index) : BlockFont::miss();
        // A miss shows no counter, whatever combo the state still holds; 0 fails the test below,
        // as does a hit with a combo of 1.
        const std::uint32_t shown_combo = hit ? state.combo : 0;
        // An odd spare width leaves the extra column on the right: 71 spare columns give 35. A
        // terminal narrower than the glyph gives 0, the left edge.
        const std::uint16_t left = saturating_minus(columns, GLYPH_WIDTH) / 2;
        const std::uint16_t top = saturating_minus(rows, GLYPH_HEIGHT) / 2;

        TRY(writer.set_foreground(hit ? combo_color(state.combo) : MISS_COLOR));
        for (std::uint16_t k = 0; k < GLYPH_HEIGHT; ++k) {
            const std::string text = expand_row(glyph[k]);
            TRY(writer.move_cursor(left, wrapping_plus(top, k)));
            TRY(writer.print(text));
        }
        if (shown_combo > 1) {
            // "x" and up to ten digits: built in place, nothing to allocate.
            std::array<char, 12> counter_text{'x'};
            // The largest 32-bit value, 4294967295, has ten digits and fits, so the error code
            // needs no check. to_chars writes no terminator; the length comes from the end
            // pointer, and 15 gives "x15" with a width of 3.
            const auto digits = std::to_chars(
                counter_text.data() + 1, counter_text.data() + counter_text.size(), shown_combo);
            const std::string_view counter(
                counter_text.data(), static_cast<std::size_t>(digits.ptr - counter_text.data()));
            const auto counter_width = static_cast<std::uint16_t>(counter.size());
            TRY(writer.move_cursor(saturating_minus(columns, counter_width) / 2,
                                   wrapping_plus(top, COUNTER_OFFSET)));
            TRY(writer.print(counter));
        }
        TRY(writer.reset_colors());
    }
    TRY(writer.set_foreground(HelpGrey{}));
    TRY(writer.move_cursor(saturating_minus(columns, HELP_BYTES) / 2,
                           saturating_minus(rows, HELP_OFFSET)));
    TRY(writer.print(HELP_TEXT));
    TRY(writer.reset_colors());
    return writer.flush();
}
