// A clip made from literal samples, for tests that play known sound.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "sound/sound_clip.hpp"

inline SoundClip make_clip(std::uint16_t channels, std::uint32_t sample_rate,
                           const std::vector<float>& samples) {
    auto block = std::make_shared_for_overwrite<float[]>(samples.size());
    std::copy(samples.begin(), samples.end(), block.get());
    SoundClip clip;
    clip.samples = std::move(block);
    clip.sample_count = samples.size();
    clip.channels = channels;
    clip.sample_rate = sample_rate;
    return clip;
}
