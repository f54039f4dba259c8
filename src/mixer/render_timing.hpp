// When a buffer the mixer renders will be heard, as the device layer tells it.
#pragma once

#include <chrono>

#include "base/instant.hpp"

// When the first frame of a buffer reaches the speaker, and the delay from a key to its sound
// that the host can hold to (the stream's constant delay D).
struct RenderTiming {
    Instant first_frame_heard;
    std::chrono::nanoseconds key_to_sound{0};
};
