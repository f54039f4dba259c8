#include "app/interactive_run.hpp"

#include <utility>

#include "app/pad_loop.hpp"
#include "display/renderer.hpp"
#include "display/terminal_input.hpp"
#include "display/terminal_mode.hpp"

namespace {

// The pad loop on the terminal's input, which is closed again before the caller gives the
// terminal back: closing it puts back the input mode it found.
Result<void, RunError> run_pad_loop(const SoundBank& bank, const RunParts& parts,
                                    AudioOutput& audio) {
    const auto input = TRY(parts.open_input());
    PadLoop loop(
        bank, [&audio](const SoundClip& clip, float volume) { audio.play(clip, volume); }, *input,
        [&parts](const ScreenState& state) {
            return draw_screen(state, parts.writer, parts.terminal);
        },
        parts.clock);
    return loop.run();
}

// Everything between opening and closing the audio output.
Result<void, RunError> play_in_the_terminal(const SoundBank& bank, const RunParts& parts,
                                            AudioOutput& audio) {
    TRY(TerminalMode::enter(parts.writer, parts.terminal));
    // On a failure the terminal stays taken over: the error is reported as it stands.
    TRY(run_pad_loop(bank, parts, audio));
    TRY(TerminalMode::restore(parts.writer, parts.terminal));
    return {};
}

}  // namespace

Result<void, RunError> run_interactive(const SoundBank& bank, const RunParts& parts) {
    AudioOutput audio = TRY(parts.open_audio());
    auto result = play_in_the_terminal(bank, parts, audio);
    // Last, so that on a normal end its notice follows the terminal's return.
    audio.close();
    return result;
}

Result<void, RunError> run_interactive(const SoundBank& bank) {
    TerminalWriter standard_output;
    SteadyClock clock;
    return run_interactive(bank, RunParts{.open_audio = [] { return AudioOutput::open_default(); },
                                          .writer = standard_output,
                                          .terminal = controlling_terminal(),
                                          .open_input = open_terminal_input,
                                          .clock = clock});
}
