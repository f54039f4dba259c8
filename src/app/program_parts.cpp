/*
 * Connects the interactive run to an audio output, a terminal and a clock, which are handed in or
 * opened through the given functions. The audio output is the one resource kept between calls:
 * open_audio fills it, run_pad_loop plays through it and close_audio empties it. Input is opened
 * afresh for each pad loop and released when that loop returns.
 */
#include "app/program_parts.hpp"

#include <utility>

#include "app/closed_pipes.hpp"
#include "app/pad_loop.hpp"
#include "display/renderer.hpp"
#include "display/terminal_input.hpp"
#include "display/terminal_mode.hpp"

namespace {

class AudioOutputPlayer final : public ClipPlayer {
  public:
    explicit AudioOutputPlayer(AudioOutput& output) : output_(output) {}
    void play(const SoundClip& clip, float volume) override { output_.play(clip, volume); }

  private:
    AudioOutput& output_;
};

}  // namespace

ProgramParts::ProgramParts(const SoundBank& bank, AudioOpener open_audio, TerminalWriter& writer,
                           TerminalDevice& terminal, InputOpener open_input, MonotonicClock& clock)
    : bank_(bank),
      open_audio_(std::move(open_audio)),
      writer_(writer),
      terminal_(terminal),
      open_input_(std::move(open_input)),
      clock_(clock) {}

Result<void, RunError> ProgramParts::open_audio() {
    auto opened = open_audio_();
    if (!opened) {
        return fail(RunError{opened.error().text()});
    }
    // Reached only on success, so a failed opening leaves audio_ as it was.
    audio_.emplace(std::move(opened).value());
    return {};
}

void ProgramParts::close_audio() {
    // Makes closing harmless when nothing was opened or it is already closed.
    if (audio_) {
        audio_->close();
        audio_.reset();
    }
}

Result<void, IoError> ProgramParts::enter_terminal() {
    return TerminalMode::enter(writer_, terminal_);
}

Result<void, IoError> ProgramParts::restore_terminal() {
    return TerminalMode::restore(writer_, terminal_);
}

Result<void, RunError> ProgramParts::run_pad_loop() {
    auto input = open_input_();
    if (!input) {
        return fail(RunError::from(input.error()));
    }
    // Dereferences audio_ without a check: open_audio must have succeeded, with no close_audio
    // since.
    AudioOutputPlayer player(*audio_);
    // The input and the player are locals declared before the loop, so they outlive it.
    PadLoop loop(
        bank_, player, **input,
        [this](const ScreenState& state) { return draw_screen(state, writer_, terminal_); },
        clock_);
    return loop.run();
}

Result<void, RunError> run_interactive(const SoundBank& bank) {
    make_closed_pipes_fail_writes();
    // The writer and the clock are declared before the parts, which hold references to them, and
    // so are destroyed after them.
    TerminalWriter standard_output;
    SteadyClock clock;
    ProgramParts parts(
        bank, [] { return AudioOutput::open_default(); }, standard_output, controlling_terminal(),
        open_terminal_input, clock);
    return run_interactive(parts);
}
