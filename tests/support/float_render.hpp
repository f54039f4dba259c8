// The output mixer rendered to 32-bit floats, so that tests compare sums without an encoding
// between them: F32 is the sums' own bytes.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "mixer/mixer.hpp"

inline void render_into(OutputMixer& mixer, std::span<float> buffer) {
    mixer.render(std::as_writable_bytes(buffer), SampleEncoding::F32);
}

inline std::vector<float> render_floats(OutputMixer& mixer, std::size_t samples) {
    std::vector<float> out(samples, -123.0F);
    render_into(mixer, out);
    return out;
}
