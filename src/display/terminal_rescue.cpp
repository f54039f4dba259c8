/*
 * Works out at compile time the text that undoes each set of takeover steps, leaving a request
 * only a masked table lookup.
 */
#include "display/terminal_rescue.hpp"

#include <array>
#include <cstddef>

#include "display/mode_sequences.hpp"

namespace {

struct UndoBytes {
    std::array<char, SHOW_CURSOR.size() + MAIN_SCREEN.size()> bytes{};
    std::size_t size = 0;

    constexpr void append(std::string_view text) {
        for (const char c : text) {
            bytes[size++] = c;
        }
    }
};

constexpr TerminalSteps EVERY_STEP = step_bit(TerminalStep::RawInput) |
                                     step_bit(TerminalStep::AlternateScreen) |
                                     step_bit(TerminalStep::HiddenCursor);

// One entry for every set of steps.
constexpr auto UNDO_TABLE = [] {
    // The set is the index: alternate screen and hidden cursor make 2 + 4 = 6, whose entry holds
    // SHOW_CURSOR, then MAIN_SCREEN.
    std::array<UndoBytes, EVERY_STEP + 1> table{};
    for (TerminalSteps steps = 0; steps <= EVERY_STEP; ++steps) {
        if ((steps & step_bit(TerminalStep::HiddenCursor)) != 0) {
            table[steps].append(SHOW_CURSOR);
        }
        if ((steps & step_bit(TerminalStep::AlternateScreen)) != 0) {
            table[steps].append(MAIN_SCREEN);
        }
    }
    return table;
}();

}  // namespace

std::string_view undo_bytes(TerminalSteps steps) {
    // The mask keeps the index at 7 or below; the view stays valid, as the table is static.
    const UndoBytes& undo = UNDO_TABLE[steps & EVERY_STEP];
    return {undo.bytes.data(), undo.size};
}
