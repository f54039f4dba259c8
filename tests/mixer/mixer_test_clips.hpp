// Clips built from literal samples, and a mixer driven to a float buffer, for the mixer tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mixer/mixer.hpp"
#include "sound/sound_clip.hpp"

inline SoundClip make_clip(std::uint16_t channels, std::uint32_t sample_rate,
                           const std::vector<float>& samples) {
    std::shared_ptr<float[]> block(new float[samples.size()]);
    std::copy(samples.begin(), samples.end(), block.get());
    SoundClip clip;
    clip.samples = std::move(block);
    clip.sample_count = samples.size();
    clip.channels = channels;
    clip.sample_rate = sample_rate;
    return clip;
}

inline std::vector<float> render_floats(OutputMixer& mixer, std::size_t samples) {
    std::vector<float> out(samples, -123.0F);
    mixer.render(std::span<float>(out));
    return out;
}
