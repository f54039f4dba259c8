// Turns one whole MP3 file image into a SoundClip: every frame decoded to 32-bit float,
// with the encoder delay and padding trimmed as the file's Info header describes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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

// One file's audio frames and what each of them keeps, read before anything is decoded,
// so that the samples can go straight into a block of their final size.
struct ClipLayout {
    struct Packet {
        ByteSpan frame;
        PacketCut cut;
    };
    std::vector<Packet> packets;
    std::size_t sample_count = 0;  // all channels counted, when every frame decodes
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
};
Result<ClipLayout, ClipDecodeError> read_clip_layout(ByteSpan file);

// Decodes every frame of the layout into `out`, which has room for its sample_count, and
// answers how many samples it wrote: fewer when a frame fails to decode.
Result<std::size_t, ClipDecodeError> decode_into(const ClipLayout& layout, float* out);

// The decoding itself; a file that cannot be opened is a failure value.
Result<DecodedAudio, ClipDecodeError> decode_mp3(ByteSpan file);

// For the clips built into the program: one that does not decode stops the process.
SoundClip decode_clip(ByteSpan file);
ClipLayout read_built_in_clip_layout(ByteSpan file);
// The clip's samples at `offset` in `block`, which has room for the layout's sample_count
// there; the clip shares the block.
SoundClip decode_built_in_clip(const ClipLayout& layout, const std::shared_ptr<float[]>& block,
                               std::size_t offset);

// Playing time of `sample_count` samples (all channels counted), truncated to whole
// nanoseconds. A count too large to time in 64-bit nanoseconds stops the process.
Duration clip_duration(std::uint64_t sample_count, std::uint32_t sample_rate,
                       std::uint16_t channels);
