/*
 * Lines up the pad images with the miss image last, decodes them in one call and splits the clips
 * by that same order, stopping the process if any fails.
 */
#include "sound/sound_bank.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "sound/decode_clip.hpp"

SoundBank SoundBank::load() {
    std::array<ByteSpan, PAD_CLIP_COUNT + 1> files;
    std::copy(PAD_CLIPS.begin(), PAD_CLIPS.end(), files.begin());
    files.back() = MISS_CLIP;
    return decode(files);
}

SoundBank SoundBank::decode(std::span<const ByteSpan, PAD_CLIP_COUNT + 1> files) {
    auto clips = decode_clips(files);
    if (!clips) {
        fatal("bad mp3 baked into the binary: " + clips.error().text());
    }
    SoundBank bank;
    std::copy_n(clips->begin(), PAD_CLIP_COUNT, bank.pads.begin());
    // Relies on the miss image being the last entry, as load() places it.
    bank.miss = clips->back();
    return bank;
}
