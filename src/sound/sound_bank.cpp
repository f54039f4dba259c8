#include "sound/sound_bank.hpp"

#include <numeric>

#include "sound/decode_clip.hpp"
#include "sound/sample_block.hpp"

SoundBank SoundBank::load() {
    // Every clip is read first, so that all of them decode into one block of the bank's
    // final size; each clip shares it.
    std::array<ClipLayout, PAD_CLIP_COUNT + 1> layouts;
    for (std::size_t i = 0; i < PAD_CLIPS.size(); ++i) {
        layouts[i] = read_built_in_clip_layout(PAD_CLIPS[i]);
    }
    layouts[PAD_CLIP_COUNT] = read_built_in_clip_layout(MISS_CLIP);
    const std::size_t total = std::accumulate(
        layouts.begin(), layouts.end(), std::size_t{0},
        [](std::size_t sum, const ClipLayout& layout) { return sum + layout.sample_count; });
    const std::shared_ptr<float[]> block = allocate_sample_block(total);

    SoundBank bank;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < PAD_CLIPS.size(); ++i) {
        bank.pads[i] = decode_built_in_clip(layouts[i], block, offset);
        offset += layouts[i].sample_count;
    }
    bank.miss = decode_built_in_clip(layouts[PAD_CLIP_COUNT], block, offset);
    return bank;
}
