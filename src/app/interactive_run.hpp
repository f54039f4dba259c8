// The interactive run: open the audio output, take the terminal over, run the pad loop
// until a quit key, give the terminal back, close the audio output. Whatever was taken
// is let go of in reverse order, on every way out: after a failure too, the terminal is
// given back first and the audio output closed next, so the caller's report comes last and
// lands on the main screen.
#pragma once

#include <functional>
#include <memory>

#include "app/clock.hpp"
#include "app/run_error.hpp"
#include "audio/audio_output.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "display/terminal_rescue.hpp"
#include "display/terminal_writer.hpp"
#include "input/input.hpp"
#include "sound/sound_bank.hpp"
#include "terminal/terminal_device.hpp"

// What the run takes hold of; everything is lent and must outlive the run. The program's
// own are the default audio output, the controlling terminal with its input and the
// process's terminal rescue, and the real clock; tests put recording ones in their place.
struct RunParts {
    std::function<Result<AudioOutput, AudioOpenError>()> open_audio;
    TerminalWriter& writer;
    TerminalDevice& terminal;
    TerminalRescue& rescue;
    std::function<Result<std::unique_ptr<InputSource>, IoError>()> open_input;
    MonotonicClock& clock;
};

Result<void, RunError> run_interactive(const SoundBank& bank, const RunParts& parts);

// The program's run, on its own parts: the controlling terminal with its input, the process's
// terminal rescue, the real clock and the system's default audio output.
Result<void, RunError> run_interactive(const SoundBank& bank);
