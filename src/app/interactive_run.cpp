#include "app/interactive_run.hpp"

#include <cstdint>

#include "app/pad_step.hpp"
#include "display/renderer.hpp"
#include "display/terminal_mode.hpp"
#include "input/terminal_input.hpp"

namespace {

constexpr float PLAY_VOLUME = 0.8F;

// The clip a command plays, if any.
const SoundClip* clip_for(const PadCommand& command, const SoundBank& bank) {
    if (command.kind == PadCommand::Kind::Hit) {
        return &bank.pads[command.pad_index];
    }
    if (command.kind == PadCommand::Kind::Miss) {
        return &bank.miss;
    }
    return nullptr;
}

// The pad on the terminal's input until a quit key: waits, reads, plays and draws around
// the pad's step. The input is closed again before the caller gives the terminal back:
// closing it puts back the input mode it found.
Result<void, RunError> run_pad_loop(const SoundBank& bank, const RunParts& parts,
                                    AudioOutput& audio) {
    const auto input = TRY(parts.open_input());
    PadState pad = starting_state(parts.clock.now());
    std::uint64_t fault_lines_seen = audio.fault_lines();
    TRY(draw_screen(pad.screen, parts.writer, parts.terminal));
    while (true) {
        PadCommand command{.kind = PadCommand::Kind::Tick};
        if (TRY(input->wait_for_input(INPUT_WAIT)) == WaitOutcome::Ready) {
            command = command_for(TRY(input->read_input()));
        }
        // Taken as soon as the key is read: its sound is timed from this instant.
        const Instant now = parts.clock.now();
        if (command.kind == PadCommand::Kind::Quit) {
            return {};
        }
        // The sound goes first: it is what the player waits for, the picture can follow.
        if (const SoundClip* clip = clip_for(command, bank)) {
            audio.play(*clip, PLAY_VOLUME, now);
        }
        const PadStep next = step(pad, command, now);
        pad = next.state;
        // The output thread's fault line, on a terminal's standard error, lands inside the
        // frame (from the last row it scrolls it): the wake after it draws the frame whole.
        const std::uint64_t fault_lines = audio.fault_lines();
        const bool after_a_fault_line = fault_lines != fault_lines_seen;
        fault_lines_seen = fault_lines;
        if (next.draw || after_a_fault_line) {
            TRY(draw_screen(pad.screen, parts.writer, parts.terminal));
        }
    }
}

Result<void, RunError> take_over_and_play(TerminalMode& terminal, const SoundBank& bank,
                                          const RunParts& parts, AudioOutput& audio) {
    TRY(terminal.enter());
    TRY(run_pad_loop(bank, parts, audio));
    TRY(terminal.restore());
    return {};
}

// Everything between opening and closing the audio output. Whichever step fails (the
// takeover half done, the loop, the restore itself), the terminal is given back before the
// failure goes on; failures on that way back are not reported: the first one is.
Result<void, RunError> play_in_the_terminal(const SoundBank& bank, const RunParts& parts,
                                            AudioOutput& audio) {
    TerminalMode terminal(parts.writer, parts.terminal, parts.rescue);
    auto played = take_over_and_play(terminal, bank, parts, audio);
    terminal.give_back();
    return played;
}

}  // namespace

Result<void, RunError> run_interactive(const SoundBank& bank, const RunParts& parts) {
    AudioOutput audio = TRY(parts.open_audio());
    auto result = play_in_the_terminal(bank, parts, audio);
    // Last, so that on every way out its notice follows the terminal's return.
    audio.close();
    return result;
}

Result<void, RunError> run_interactive(const SoundBank& bank) {
    TerminalWriter standard_output;
    SteadyClock clock;
    return run_interactive(bank, RunParts{.open_audio = [] { return AudioOutput::open_default(); },
                                          .writer = standard_output,
                                          .terminal = controlling_terminal(),
                                          .rescue = process_terminal_rescue(),
                                          .open_input = open_terminal_input,
                                          .clock = clock});
}
