// Test-only program: takes the controlling terminal over as the program does and reports on
// standard error what it reads, so a test in a pseudo-terminal can watch.
//   terminal_mode_probe keys      report keys and resizes until "q", then give the terminal back
//   terminal_mode_probe hold      take the terminal over and wait for a signal
//   terminal_mode_probe off       switch raw input off without having switched it on
//   terminal_mode_probe segv      take the terminal over, then read through a null pointer
//   terminal_mode_probe overflow  take the terminal over, then overflow the main thread's stack
//   terminal_mode_probe abort     take the terminal over, then abort()
//   terminal_mode_probe fatal     take the terminal over, then call fatal() on another thread
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "base/fatal.hpp"
#include "display/terminal_mode.hpp"
#include "input/terminal_input.hpp"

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

// Deeper and deeper until the stack runs out; the volatile frame keeps each call real.
int recurse(int depth) {     // NOLINT(misc-no-recursion)
    if (depth == 1 << 30) {  // far beyond any stack: only there to make the end visible
        return 0;
    }
    volatile char frame[512] = {};
    frame[0] = static_cast<char>(depth);
    return recurse(depth + 1) + frame[0];
}

// The ends that do not go by way of the program's own road.
void crash(std::string_view how) {
    if (how == "segv") {
        volatile int* nowhere = nullptr;
        std::fprintf(stderr, "%d\n", *nowhere);
    } else if (how == "overflow") {
        std::fprintf(stderr, "%d\n", recurse(0));
    } else if (how == "abort") {
        std::abort();
    } else if (how == "fatal") {
        std::thread([] { fatal("the probe's own fault"); }).join();
    }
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
    TerminalMode terminal_mode(standard_output, terminal, process_terminal_rescue());
    if (auto entered = terminal_mode.enter(); !entered) {
        return report_failure(entered.error());
    }
    std::fputs("probe ready\n", stderr);
    if (mode == "hold") {
        for (;;) {
            ::pause();
        }
    }
    crash(mode);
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
    if (auto restored = terminal_mode.restore(); !restored) {
        return report_failure(restored.error());
    }
    std::fputs("probe done\n", stderr);
    return 0;
}
