// Any bytes as an MP3 image: a clip or one of the decoder's error values, never a crash,
// a read outside the image or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sound/decode_clip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan file(data, size);
    auto decoded = decode_mp3(file);
    if (!decoded) {
        // Every failure has a name to show.
        if (decoded.error().text().empty()) {
            std::abort();
        }
        return 0;
    }
    const DecodedAudio& audio = *decoded;
    if (audio.channels < 1 || audio.channels > 2 || audio.sample_rate == 0 ||
        audio.sample_count % audio.channels != 0) {
        std::abort();
    }
    // Touch every sample, so that a block shorter than its count shows.
    float sum = 0;
    for (const float sample : audio.samples()) {
        sum += sample;
    }
    volatile float sink = sum;
    static_cast<void>(sink);
    return 0;
}
