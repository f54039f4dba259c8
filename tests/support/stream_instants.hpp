// The instants of a stream whose frames are heard one after another from a fixed instant,
// for tests that time voices by the frame they are due at.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/instant.hpp"
#include "mixer/render_timing.hpp"

struct StreamInstants {
    std::uint32_t rate = 48'000;
    Instant start = Instant{} + std::chrono::hours(1);  // when frame 0 is heard
    std::chrono::nanoseconds delay{5'000'000};          // from a key to its sound

    // When stream frame `frame` is heard, to the nearest nanosecond.
    Instant heard(std::uint64_t frame) const {
        return start + std::chrono::nanoseconds((frame * 1'000'000'000 + rate / 2) / rate);
    }
    // The key's instant that makes a voice due at `frame`.
    Instant key_for(std::uint64_t frame) const { return heard(frame) - delay; }
    // The timing of a buffer whose first frame is stream frame `frame`.
    RenderTiming timing_at(std::uint64_t frame) const { return {heard(frame), delay}; }
};
