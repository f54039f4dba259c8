// ProgramParts: what the program's interactive run takes hold of: an audio output, a
// terminal (its output and its device), the terminal's input and a clock. The program's
// own are the default audio output, the controlling terminal and the real clock.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/clock.hpp"
#include "app/interactive_run.hpp"
#include "audio/audio_output.hpp"
#include "display/input.hpp"
#include "display/terminal_device.hpp"
#include "display/terminal_writer.hpp"
#include "sound/sound_bank.hpp"

class ProgramParts final : public RunParts {
  public:
    using AudioOpener = std::function<Result<AudioOutput, AudioOpenError>()>;
    using InputOpener = std::function<Result<std::unique_ptr<InputSource>, IoError>()>;

    // Everything is lent and must outlive the parts.
    ProgramParts(const SoundBank& bank, AudioOpener open_audio, TerminalWriter& writer,
                 TerminalDevice& terminal, InputOpener open_input, MonotonicClock& clock);

    Result<void, RunError> open_audio() override;
    void close_audio() override;
    Result<void, IoError> enter_terminal() override;
    Result<void, IoError> restore_terminal() override;
    Result<void, RunError> run_pad_loop() override;

  private:
    const SoundBank& bank_;
    AudioOpener open_audio_;
    TerminalWriter& writer_;
    TerminalDevice& terminal_;
    InputOpener open_input_;
    MonotonicClock& clock_;
    std::optional<AudioOutput> audio_;
};
