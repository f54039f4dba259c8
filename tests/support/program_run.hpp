// The program's interactive run on its own terminal, input, rescue and clock, with the audio
// output of the caller's choosing: for test and benchmark programs that run the pad as the
// program does but on an audio output of their own.
#pragma once

#include <functional>

#include "app/interactive_run.hpp"

Result<void, RunError> run_interactive(
    const SoundBank& bank, const std::function<Result<AudioOutput, AudioOpenError>()>& open_audio);
