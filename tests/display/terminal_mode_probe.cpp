// Test-only program: takes the controlling terminal over as the program does and reports on
// standard error what it reads, so a test in a pseudo-terminal can watch.
//   terminal_mode_probe keys   report keys and resizes until "q", then give the terminal back
//   terminal_mode_probe hold   take the terminal over and wait for a signal
//   terminal_mode_probe off    switch raw input off without having switched it on
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "display/terminal_input.hpp"
#include "display/terminal_mode.hpp"

namespace {

int report_failure(const IoError& error) {
    std::fprintf(stderr, "probe error: %s\n", error.text().c_str());
    return 1;
}

std::string describe(const InputEvent& event) {
    if (std::holds_alternative<ResizeEvent>(event)) {
        auto size = controlling_terminal().terminal_size();
        if (!size) {
            return "resize ?";
        }
        return "resize " + std::to_string(size->columns) + "x" + std::to_string(size->rows);
    }
    if (std::holds_alternative<OtherEvent>(event)) {
        return "other event";
    }
    const auto& key = std::get<KeyEvent>(event);
    std::string text = "key ";
    switch (key.key) {
        case Key::Character:
            text += "char " + std::to_string(static_cast<unsigned long>(key.character));
            break;
        case Key::Backspace:
            text += "backspace";
            break;
        case Key::Escape:
            text += "escape";
            break;
        case Key::Enter:
            text += "enter";
            break;
        case Key::Other:
            text += "other";
            break;
    }
    if (key.modifiers.control) {
        text += " ctrl";
    }
    if (key.modifiers.alt) {
        text += " alt";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape): a test probe
    const std::string_view mode = argc > 1 ? argv[1] : "keys";
    TerminalDevice& terminal = controlling_terminal();
    if (mode == "off") {
        if (auto off = terminal.raw_input_off(); !off) {
            return report_failure(off.error());
        }
        return 0;
    }
    TerminalWriter standard_output;
    if (auto entered = TerminalMode::enter(standard_output, terminal); !entered) {
        return report_failure(entered.error());
    }
    std::fputs("probe ready\n", stderr);
    if (mode == "hold") {
        for (;;) {
            ::pause();
        }
    }
    auto input = open_terminal_input();
    if (!input) {
        return report_failure(input.error());
    }
    for (;;) {
        auto waited = input.value()->wait_for_input(std::chrono::milliseconds(80));
        if (!waited) {
            return report_failure(waited.error());
        }
        if (waited.value() == WaitOutcome::TimedOut) {
            continue;
        }
        auto event = input.value()->read_input();
        if (!event) {
            return report_failure(event.error());
        }
        std::fprintf(stderr, "%s\n", describe(event.value()).c_str());
        const auto* key = std::get_if<KeyEvent>(&event.value());
        if (key != nullptr && key->key == Key::Character && key->character == U'q') {
            break;
        }
    }
    input.value().reset();
    if (auto restored = TerminalMode::restore(standard_output, terminal); !restored) {
        return report_failure(restored.error());
    }
    std::fputs("probe done\n", stderr);
    return 0;
}
