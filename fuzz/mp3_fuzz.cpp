// Any bytes as an MP3 image: a clip or one of the decoder's error values, never a crash,
// a read outside the image or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sound/decode_clip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan file(data, size);
    auto decoded = decode_clips(std::span(&file, 1));
    if (!decoded) {
        // Every failure has a name to show.
        if (decoded.error().text().empty()) {
            std::abort();
        }
        return 0;
    }
    if (decoded->size() != 1) {
        std::abort();
    }
    const SoundClip& clip = decoded->front();
    if (clip.channels < 1 || clip.channels > 2 || clip.sample_rate == 0 ||
        clip.sample_count % clip.channels != 0) {
        std::abort();
    }
    // Touch every sample, so that a block shorter than its count shows.
    float sum = 0;
    for (const float sample : clip.sample_span()) {
        sum += sample;
    }
    volatile float sink = sum;
    static_cast<void>(sink);
    return 0;
}
