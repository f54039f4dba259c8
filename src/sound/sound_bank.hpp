// The nine clips the program carries: their MP3 file images, compiled in from assets/ at
// build time, and the SoundBank they decode into once at start-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sound/sound_clip.hpp"

inline constexpr std::size_t PAD_CLIP_COUNT = 8;

// Whole MP3 file images, in key order: entry 0 is key 1.
extern const std::array<std::span<const std::uint8_t>, PAD_CLIP_COUNT> PAD_CLIPS;
// The clip Backspace plays.
extern const std::span<const std::uint8_t> MISS_CLIP;

struct SoundBank {
    std::array<SoundClip, PAD_CLIP_COUNT> pads;  // index 0 is key 1
    SoundClip miss;

    // Decodes the clips built into the program.
    static SoundBank load();
    // Decodes the eight pad clips, in key order, then the miss clip; a clip that does not
    // decode stops the process.
    static SoundBank decode(
        std::span<const std::span<const std::uint8_t>, PAD_CLIP_COUNT + 1> files);
};
