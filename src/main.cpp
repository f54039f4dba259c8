// Process entry: decode the clips, then either list them (--check) or run the pad.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "app/check_report.hpp"
#include "app/interactive_run.hpp"
#include "base/standard_streams.hpp"
#include "sound/sound_bank.hpp"

namespace {

// All argc entries are looked at, argv[0] too, on purpose: the one option takes no value and
// has no place, so there is nothing to skip, and a program started under the name "--check"
// lists its clips as well. Only the exact seven characters count, and the scan stops at the
// first of them.
bool wants_check(std::span<char*> arguments) {
    for (const char* argument : arguments) {
        if (std::string_view(argument) == "--check") {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    prepare_standard_streams();
    // Decoded before anything else, so a broken clip stops the program before it touches
    // the terminal or the audio device.
    const SoundBank bank = SoundBank::load();
    if (wants_check(std::span(argv, static_cast<std::size_t>(argc)))) {
        CheckReport::print(bank);
        return 0;
    }
    if (auto run = run_interactive(bank); !run) {
        // One write, one line; if even that fails there is nowhere left to say so.
        const std::string line = "Error: " + run.error().text() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
    return 0;
}
