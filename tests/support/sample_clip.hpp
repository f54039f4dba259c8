// Clips for tests that play known sound: from literal samples, or a ramp of samples that all
// differ, so that a voice started one frame off shows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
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

inline SoundClip ramp_clip(std::uint16_t channels, std::uint32_t sample_rate, std::size_t frames,
                           float scale) {
    std::vector<float> samples(frames * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = scale * std::sin(0.01F * static_cast<float>(i + 1)) + 0.001F;
    }
    return make_clip(channels, sample_rate, samples);
}
