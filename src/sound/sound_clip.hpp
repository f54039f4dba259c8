// SoundClip: one decoded clip. The samples are an immutable block shared by every copy
// (the bank and each playing voice), so copying a clip costs one atomic increment.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/duration.hpp"

struct SoundClip {
    std::shared_ptr<const float[]> samples;  // interleaved by frame; never written once built
    std::uint64_t sample_count = 0;          // all channels counted
    std::uint64_t position = 0;              // next sample to read
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    Duration duration;

    std::span<const float> sample_span() const { return {samples.get(), sample_count}; }
};
