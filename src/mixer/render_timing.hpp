// When a buffer the mixer renders will be heard, as the device layer tells it.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/instant.hpp"

// When the first frame of a buffer reaches the speaker, and the delay from a key to its sound
// that the host can hold to (the stream's constant delay D).
struct RenderTiming {
    Instant first_frame_heard;
    std::chrono::nanoseconds key_to_sound{0};
};

// How long `frames` frames take to play at `sample_rate` (not 0), to the nanosecond below.
constexpr std::chrono::nanoseconds duration_of_frames(std::uint64_t frames,
                                                      std::uint32_t sample_rate) {
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(frames * 1'000'000'000 / sample_rate));
}
