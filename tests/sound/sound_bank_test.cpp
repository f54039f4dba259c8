// The bank decoded from the nine clips built into the program.
#include "sound/sound_bank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/fatal.hpp"
#include "sound/decode_clip.hpp"

namespace {

TEST(SoundBank, DecodesTheEmbeddedClipsToTheirKnownShape) {
    const SoundBank bank = SoundBank::load();
    // Sample counts cover both channels, so a duration is samples / 2 / rate: 41'472 samples are
    // 20'736 frames, 0.432 s at 48'000 per second. The last pad's 61'574 frames at 44'100 give
    // 1.3962358276... s, cut down to whole nanoseconds, not rounded.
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
        // ASSERT ends the test on a null block, because the lines below read through the samples.
        ASSERT_NE(clip.samples, nullptr);
        // Audible, and within the decoder's nominal range.
        const auto span = clip.sample_span();
        // The comparison goes by magnitude but max_element hands back the signed sample, so the
        // outer abs turns a peak of -0.8 into 0.8.
        const float peak = std::abs(*std::max_element(
            span.begin(), span.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
        EXPECT_GT(peak, 0.05f);
        EXPECT_LE(peak, 1.5f);
        total += clip.sample_count;
    }
    EXPECT_EQ(total, 548'978u);
}

TEST(SoundBank, ClipsDoNotOverlapAndACopyOutlivesTheBank) {
    // Declared outside the block so that the bank is destroyed before these samples are read
    // again.
    SoundClip kept;
    {
        const SoundBank bank = SoundBank::load();
        std::vector<std::span<const float>> spans;
        for (const SoundClip& clip : bank.pads) {
            spans.push_back(clip.sample_span());
        }
        spans.push_back(bank.miss.sample_span());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            for (std::size_t j = i + 1; j < spans.size(); ++j) {
                // Two blocks are apart when one ends at or before the start of the other; touching
                // ends are allowed.
                const bool apart = spans[i].data() + spans[i].size() <= spans[j].data() ||
                                   spans[j].data() + spans[j].size() <= spans[i].data();
                EXPECT_TRUE(apart) << i << " and " << j;
            }
        }
        kept = bank.pads[7];
    }
    auto alone = decode_clips(std::span(&PAD_CLIPS[7], 1));
    ASSERT_TRUE(alone.ok()) << alone.error().text();
    const SoundClip& clip = alone->front();
    // This has to hold before std::equal runs, which takes its length from the first range and
    // would read past a shorter second one.
    ASSERT_EQ(kept.sample_count, clip.sample_count);
    EXPECT_TRUE(std::equal(kept.sample_span().begin(), kept.sample_span().end(),
                           clip.sample_span().begin()));
}

TEST(SoundBankDeathTest, ABrokenClipStopsTheProgram) {
    const std::string text = "RIFF\x24\x00\x00\x00WAVEfmt not an mp3";
    // Pads first, the miss clip in the one extra place at the end. Replacing entry 3 leaves real
    // clips on both sides of the broken one.
    std::array<ByteSpan, PAD_CLIP_COUNT + 1> files;
    std::copy(PAD_CLIPS.begin(), PAD_CLIPS.end(), files.begin());
    files.back() = MISS_CLIP;
    files[3] = ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // EXPECT_EXIT runs the decode in a child process, so the exit ends the child and not the test
    // run.
    EXPECT_EXIT(SoundBank::decode(files), testing::ExitedWithCode(FATAL_EXIT_STATUS),
                "bad mp3 baked into the binary: UnrecognizedFormat\n");
}

}  // namespace
