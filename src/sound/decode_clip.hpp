// Turns one whole MP3 file image into a SoundClip: every frame decoded to 32-bit float,
// with the encoder delay and padding trimmed as the file's Info header describes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/duration.hpp"
#include "base/result.hpp"
#include "sound/mp3_stream.hpp"
#include "sound/sound_clip.hpp"

struct DecodedAudio {
    std::shared_ptr<float[]> block;  // exactly sample_count floats, interleaved by frame
    std::size_t sample_count = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;

    std::span<const float> samples() const { return {block.get(), sample_count}; }
};

// The decoding itself; a file that cannot be opened is a failure value.
Result<DecodedAudio, ClipDecodeError> decode_mp3(ByteSpan file);

// For the clips built into the program: one that does not decode stops the process.
SoundClip decode_clip(ByteSpan file);

// Playing time of `sample_count` samples (all channels counted), truncated to whole
// nanoseconds. A count too large to time in 64-bit nanoseconds stops the process.
Duration clip_duration(std::uint64_t sample_count, std::uint32_t sample_rate,
                       std::uint16_t channels);
