// What one voice sounds like: gain, rate conversion, channel conversion, the end of a clip,
// and when voices join and leave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mixer/mixer.hpp"
#include "support/float_render.hpp"
#include "support/sample_clip.hpp"

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(MixerVoice, EqualRatesPassTheSamplesThroughTimesTheGain) {
    const std::vector<float> samples = {0.1F, -0.2F, 0.3F, -0.4F, 0.5F, 1.0F};
    Mixer mixer = make_mixer(2, 48000);
    mixer.input->add(make_clip(2, 48000, samples), 0.8F);
    const std::vector<float> out = render_floats(mixer.output, 10);
    std::vector<float> expected(10, 0.0F);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        expected[i] = samples[i] * 0.8F;
    }
    EXPECT_THAT(out, ElementsAreArray(expected));
}

// Ramps whose interpolated values are whole numbers, so every weight shows exactly.
TEST(MixerVoice, UpsamplingFrom44100To48000UsesTheWeightsOf147To160) {
    // Stereo: left 0, 160, 0, 50; right the same times -2.
    const std::vector<float> samples = {0, 0, 160, -320, 0, 0, 50, -100};
    Mixer mixer = make_mixer(2, 48000);
    mixer.input->add(make_clip(2, 44100, samples), 1.0F);
    const std::vector<float> out = render_floats(mixer.output, 14);
    EXPECT_THAT(out, ElementsAre(0, 0,                // frame 0 is input frame 0
                                 147, -294,           // 0 + (160 - 0) * 147 / 160
                                 26, -52,             // frames 1 and 2, weight 134/160 on frame 2
                                 37.8125F, -75.625F,  // frames 2 and 3, weight 121/160
                                 50, -100,            // no frame 4: frame 3 once, unchanged
                                 0, 0, 0, 0));        // then the voice has ended
}

TEST(MixerVoice, DownsamplingFrom48000To44100UsesTheWeightsOf160To147) {
    const std::vector<float> samples = {10, 0, 147, 294};
    Mixer mixer = make_mixer(1, 44100);
    mixer.input->add(make_clip(1, 48000, samples), 1.0F);
    const std::vector<float> out = render_floats(mixer.output, 6);
    // Frame 1 lies at 160/147: frames 1 and 2 with weight 13/147 on frame 2.
    EXPECT_THAT(out, ElementsAre(10, 13, 173, 294, 0, 0));
}

TEST(MixerVoice, InterpolatesTheGainedSamples) {
    Mixer mixer = make_mixer(1, 48000);
    mixer.input->add(make_clip(1, 44100, {0.0F, 0.7F}), 0.8F);
    const std::vector<float> out = render_floats(mixer.output, 3);
    const float a = 0.0F * 0.8F;
    const float b = 0.7F * 0.8F;
    EXPECT_EQ(out[1], a + ((b - a) * 147.0F) / 160.0F);
    EXPECT_EQ(out[2], b);
}

struct ChannelCase {
    std::uint16_t clip_channels;
    std::uint16_t mixer_channels;
    std::vector<float> clip;
    std::vector<float> expected;
};

class MixerChannels : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(MixerChannels, ConvertsFrameByFrame) {
    const ChannelCase& c = GetParam();
    Mixer mixer = make_mixer(c.mixer_channels, 44100);
    mixer.input->add(make_clip(c.clip_channels, 44100, c.clip), 1.0F);
    EXPECT_THAT(render_floats(mixer.output, c.expected.size()), ElementsAreArray(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MixerChannels,
    ::testing::Values(
        // Mono spreads onto both channels.
        ChannelCase{1, 2, {0.25F, -0.5F}, {0.25F, 0.25F, -0.5F, -0.5F, 0, 0}},
        // Stereo on mono keeps the left channel, no averaging.
        ChannelCase{2, 1, {0.25F, -0.5F, 0.75F, 1.0F}, {0.25F, 0.75F, 0}},
        // Stereo on six channels: left, right, four silent.
        ChannelCase{2,
                    6,
                    {0.25F, -0.5F, 0.75F, 1.0F},
                    {0.25F, -0.5F, 0, 0, 0, 0, 0.75F, 1.0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Mono on four: channels 0 and 1 only.
        ChannelCase{1, 4, {0.5F}, {0.5F, 0.5F, 0, 0, 0, 0, 0, 0}},
        // Three channels on two: the third is read and dropped.
        ChannelCase{3, 2, {0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F}, {0.1F, 0.2F, 0.4F, 0.5F, 0, 0}}));

TEST(MixerVoice, RateAndChannelConversionTogether) {
    Mixer mixer = make_mixer(2, 48000);
    mixer.input->add(make_clip(1, 44100, {0, 160, 0}), 1.0F);
    EXPECT_THAT(render_floats(mixer.output, 10), ElementsAre(0, 0, 147, 147, 26, 26, 0, 0, 0, 0));
}

TEST(MixerVoice, AVoiceAddedInTheMiddleOfAFrameStartsOnTheNextFrame) {
    Mixer mixer = make_mixer(2, 48000);
    std::vector<float> first(1);
    render_into(mixer.output, first);  // the left sample of frame 0 only
    mixer.input->add(make_clip(2, 48000, {0.5F, 0.25F}), 1.0F);
    EXPECT_THAT(render_floats(mixer.output, 5), ElementsAre(0, 0.5F, 0.25F, 0, 0));
}

TEST(MixerVoice, VoicesSumInFloatWithoutLimiting) {
    const SoundClip full_scale = make_clip(1, 48000, std::vector<float>(8, 1.0F));
    Mixer mixer = make_mixer(1, 48000);
    mixer.input->add(full_scale, 0.8F);
    mixer.input->add(full_scale, 0.8F);
    std::vector<float> floats(4);
    render_into(mixer.output, floats);
    EXPECT_THAT(floats, Each(0.8F + 0.8F));
    EXPECT_NEAR(floats[0], 1.6F, 1e-6F);

    std::vector<std::int16_t> shorts(4);
    mixer.output.render(std::as_writable_bytes(std::span(shorts)), SampleEncoding::I16);
    EXPECT_THAT(shorts, Each(32767));
}

TEST(MixerVoice, AnEndedVoiceLeavesAndTheOthersKeepTheirOrder) {
    // The sum depends on the order: (1e8 + -1e8) + 1 is 1, (1 + 1e8) + -1e8 is 0.
    Mixer mixer = make_mixer(1, 48000);
    mixer.input->add(make_clip(1, 48000, {1.0F, 1.0F, 1.0F}), 1.0F);
    mixer.input->add(make_clip(1, 48000, std::vector<float>(100, 1e8F)), 1.0F);
    mixer.input->add(make_clip(1, 48000, std::vector<float>(100, -1e8F)), 1.0F);
    mixer.input->add(make_clip(1, 48000, std::vector<float>(100, 1.0F)), 1.0F);
    EXPECT_THAT(render_floats(mixer.output, 10), Each(1.0F));
}

// The output side frees nothing: the voice goes back to the main thread's side, which frees
// it when asked (each add asks first).
TEST(MixerVoice, AnExhaustedVoiceIsHandedBackInTheSampleWhereItHasNothingLeft) {
    const SoundClip clip = make_clip(1, 48000, {0.1F, 0.2F, 0.3F});
    Mixer mixer = make_mixer(1, 48000);
    mixer.input->add(clip, 1.0F);
    render_floats(mixer.output, 3);
    mixer.input->free_ended();
    EXPECT_EQ(clip.samples.use_count(), 2);  // played out, but not yet asked again
    render_floats(mixer.output, 1);
    EXPECT_EQ(clip.samples.use_count(), 2);  // handed back, not freed by the output side
    mixer.input->free_ended();
    EXPECT_EQ(clip.samples.use_count(), 1);
}

TEST(MixerVoice, ManyVoicesSoundTogether) {
    const SoundClip clip = make_clip(1, 48000, std::vector<float>(4, 1.0F));
    Mixer mixer = make_mixer(1, 48000);
    for (int i = 0; i < 5000; ++i) {
        mixer.input->add(clip, 1.0F);
    }
    EXPECT_THAT(render_floats(mixer.output, 5), ElementsAre(5000, 5000, 5000, 5000, 0));
    mixer.input->free_ended();
    EXPECT_EQ(clip.samples.use_count(), 1);
}

TEST(MixerVoice, ReadsFromTheClipsPositionAndNeverWritesIt) {
    SoundClip clip = make_clip(2, 48000, {1, 2, 3, 4, 5, 6});
    clip.position = 2;
    Mixer mixer = make_mixer(2, 48000);
    mixer.input->add(clip, 1.0F);
    EXPECT_THAT(render_floats(mixer.output, 6), ElementsAre(3, 4, 5, 6, 0, 0));
    EXPECT_EQ(clip.position, 2U);
}

TEST(MixerVoice, ClipsThatCannotPlayEndAtOnce) {
    SoundClip empty = make_clip(2, 44100, {});
    SoundClip no_rate = make_clip(1, 0, {1, 1});
    SoundClip no_channels = make_clip(0, 44100, {1, 1});
    SoundClip half_frame = make_clip(2, 44100, {0.5F});
    Mixer mixer = make_mixer(2, 48000);
    for (const SoundClip* clip : {&empty, &no_rate, &no_channels, &half_frame}) {
        mixer.input->add(*clip, 1.0F);
    }
    EXPECT_THAT(render_floats(mixer.output, 4), Each(0.0F));
    mixer.input->free_ended();
    for (const SoundClip* clip : {&empty, &no_rate, &no_channels, &half_frame}) {
        EXPECT_EQ(clip->samples.use_count(), 1);
    }
}

TEST(MixerVoice, MixerWithoutChannelsOrRateStaysSilent) {
    const SoundClip clip = make_clip(1, 48000, {1, 1});
    for (const auto& [channels, rate] : {std::pair<std::uint16_t, std::uint32_t>{0, 48000},
                                         std::pair<std::uint16_t, std::uint32_t>{1, 0}}) {
        Mixer mixer = make_mixer(channels, rate);
        mixer.input->add(clip, 1.0F);
        EXPECT_THAT(render_floats(mixer.output, 4), Each(0.0F));
    }
    EXPECT_EQ(clip.samples.use_count(), 1);
}

// Down-sampling by 2 : 1 or more steps from the last whole frame past the end of the clip.
// The clip's block ends with its last frame, so a checked build of the standard library
// stops on any read position formed beyond it, not only on a read there.
TEST(MixerVoice, SteepDownsamplingEndsOnTheLastFrameWithoutSteppingPastTheBlock) {
    struct Layout {
        std::uint16_t clip_channels;
        std::uint16_t mixer_channels;
    };
    for (const std::uint32_t rate : {24000U, 22050U, 16000U}) {
        for (const Layout layout : {Layout{1, 1}, Layout{2, 2}, Layout{1, 2}, Layout{2, 1}}) {
            for (std::size_t frames = 1; frames <= 12; ++frames) {
                Mixer mixer = make_mixer(layout.mixer_channels, rate);
                mixer.input->add(make_clip(layout.clip_channels, 48000,
                                           std::vector<float>(frames * layout.clip_channels, 0.5F)),
                                 1.0F);
                // Output frame j lies at input frame j * 48000 / rate; the frames before the
                // last one are interpolated, the last one goes out once if a step lands on it.
                std::size_t sounding = 0;
                std::uint64_t at = 0;
                for (std::uint64_t j = 0; (at = j * 48000 / rate) + 1 < frames; ++j) {
                    ++sounding;
                }
                sounding += at + 1 == frames ? 1 : 0;
                std::vector<float> expected(std::size_t{24} * layout.mixer_channels, 0.0F);
                std::fill_n(expected.begin(), sounding * layout.mixer_channels, 0.5F);
                EXPECT_THAT(render_floats(mixer.output, expected.size()),
                            ElementsAreArray(expected))
                    << rate << " Hz, " << layout.clip_channels << " on " << layout.mixer_channels
                    << " channels, " << frames << " frames";
            }
        }
    }
}
