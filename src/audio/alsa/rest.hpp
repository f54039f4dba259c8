// Resting an ALSA stream: after a silent pause the device is paused (or stopped) until the
// main thread's next voice.
#pragma once

#include "audio/alsa/playback.hpp"

// Rests the device once the feed has been silent for the pause, and waits for the next
// voice. A device that can pause keeps two periods of that silence queued and is paused; any
// other has the silence dropped and is prepared again, to start at the next write. Returns
// the failure's code, or 0 once playing again (or stopping).
int rest(Playback& playback);
