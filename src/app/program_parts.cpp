// The pieces of the program's own interactive run: the default audio output, the
// controlling terminal and a pad loop on the real clock, input and screen.
#include <optional>
#include <utility>

#include "app/clock.hpp"
#include "app/interactive_run.hpp"
#include "app/pad_loop.hpp"
#include "display/renderer.hpp"
#include "display/terminal_input.hpp"
#include "display/terminal_mode.hpp"
#include "sound/audio_output.hpp"
#include "sound/sound_bank.hpp"

namespace {

class AudioOutputPlayer final : public ClipPlayer {
  public:
    explicit AudioOutputPlayer(AudioOutput& output) : output_(output) {}
    void play(const SoundClip& clip, float volume) override { output_.play(clip, volume); }

  private:
    AudioOutput& output_;
};

class ProgramParts final : public RunParts {
  public:
    explicit ProgramParts(const SoundBank& bank) : bank_(bank) {}

    Result<void, RunError> open_audio() override {
        auto opened = AudioOutput::open_default();
        if (!opened) {
            return fail(RunError{opened.error().text()});
        }
        audio_.emplace(std::move(opened).value());
        return {};
    }

    void close_audio() override {
        if (audio_) {
            audio_->close();
            audio_.reset();
        }
    }

    Result<void, IoError> enter_terminal() override { return TerminalMode::enter(); }
    Result<void, IoError> restore_terminal() override { return TerminalMode::restore(); }

    Result<void, RunError> run_pad_loop() override {
        auto input = open_terminal_input();
        if (!input) {
            return fail(RunError::from(input.error()));
        }
        SteadyClock clock;
        AudioOutputPlayer player(*audio_);
        PadLoop loop(
            bank_, player, **input, [](const ScreenState& state) { return draw_screen(state); },
            clock);
        return loop.run();
    }

  private:
    const SoundBank& bank_;
    std::optional<AudioOutput> audio_;
};

}  // namespace

Result<void, RunError> run_interactive(const SoundBank& bank) {
    ProgramParts parts(bank);
    return run_interactive(parts);
}
