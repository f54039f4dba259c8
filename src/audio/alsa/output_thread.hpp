// An ALSA stream's output thread, which waits in ALSA for room in the device buffer and
// fills exactly that, and rests the device after a silent pause until the next voice.
#pragma once

#include <memory>

#include "audio/alsa/playback.hpp"

// The output thread: waits for the start command, plays, reports a fault once, lets go of
// the feed (and the mixer it owns), then of the device.
void run_output_thread(const std::shared_ptr<Playback>& playback);
