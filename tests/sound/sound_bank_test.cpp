// The bank decoded from the nine clips built into the program.
#include "sound/sound_bank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

TEST(SoundBank, DecodesTheEmbeddedClipsToTheirKnownShape) {
    const SoundBank bank = SoundBank::load();
    const struct {
        const SoundClip& clip;
        std::uint32_t rate;
        std::uint64_t samples;
        Duration duration;
    } expected[] = {
        {bank.pads[0], 48'000, 41'472, {0, 432'000'000}},
        {bank.pads[1], 48'000, 41'472, {0, 432'000'000}},
        {bank.pads[2], 48'000, 43'776, {0, 456'000'000}},
        {bank.pads[3], 48'000, 46'080, {0, 480'000'000}},
        {bank.pads[4], 48'000, 43'776, {0, 456'000'000}},
        {bank.pads[5], 48'000, 34'560, {0, 360'000'000}},
        {bank.pads[6], 44'100, 88'200, {1, 0}},
        {bank.pads[7], 44'100, 123'148, {1, 396'235'827}},
        {bank.miss, 44'100, 86'494, {0, 980'657'596}},
    };
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const SoundClip& clip = expected[i].clip;
        EXPECT_EQ(clip.channels, 2);
        EXPECT_EQ(clip.sample_rate, expected[i].rate);
        EXPECT_EQ(clip.sample_count, expected[i].samples);
        EXPECT_EQ(clip.duration, expected[i].duration);
        EXPECT_EQ(clip.position, 0u);
        ASSERT_NE(clip.samples, nullptr);
        // Audible, and within the decoder's nominal range.
        const auto span = clip.sample_span();
        const float peak = std::abs(*std::max_element(
            span.begin(), span.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
        EXPECT_GT(peak, 0.05f);
        EXPECT_LE(peak, 1.5f);
        total += clip.sample_count;
    }
    EXPECT_EQ(total, 548'978u);
}

TEST(SoundBank, EveryClipHasABlockOfItsOwn) {
    const SoundBank bank = SoundBank::load();
    for (std::size_t i = 0; i < bank.pads.size(); ++i) {
        EXPECT_NE(bank.pads[i].samples, bank.miss.samples);
        EXPECT_EQ(bank.pads[i].samples.use_count(), 1);
    }
}

}  // namespace
