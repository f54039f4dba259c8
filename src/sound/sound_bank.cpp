#include "sound/sound_bank.hpp"

#include "sound/decode_clip.hpp"

SoundBank SoundBank::load() {
    SoundBank bank;
    for (std::size_t i = 0; i < PAD_CLIPS.size(); ++i) {
        bank.pads[i] = decode_clip(PAD_CLIPS[i]);
    }
    bank.miss = decode_clip(MISS_CLIP);
    return bank;
}
