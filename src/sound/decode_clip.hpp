// Turns MP3 file images into SoundClips: every frame decoded to 32-bit float, with the
// encoder delay and padding trimmed as each file's Info header describes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/duration.hpp"
#include "base/result.hpp"
#include "sound/mp3_layout.hpp"
#include "sound/sound_clip.hpp"

// One clip per file, in order, or why the first of them that fails does not decode. Every
// file is read before any is decoded, so that all the clips go into one shared block of its
// final size (see sample_block.hpp).
Result<std::vector<SoundClip>, ClipDecodeError> decode_clips(std::span<const ByteSpan> files);

// Playing time of `sample_count` samples (all channels counted), truncated to whole
// nanoseconds. A count too large to time in 64-bit nanoseconds stops the process.
Duration clip_duration(std::uint64_t sample_count, std::uint32_t sample_rate,
                       std::uint16_t channels);
