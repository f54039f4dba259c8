// Placing waiting voices inside sound already rendered: the result is exactly the mix that
// rendering would have made with the voice starting at the placed frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "mixer/mixer.hpp"
#include "support/sample_clip.hpp"

namespace {

constexpr std::uint32_t RATE = 48'000;

// A clip whose every sample differs, so that a voice placed one frame off shows.
SoundClip ramp(std::uint16_t channels, std::uint32_t rate, std::size_t frames, float scale) {
    std::vector<float> samples(frames * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = scale * std::sin(0.01F * static_cast<float>(i + 1)) + 0.001F;
    }
    return make_clip(channels, rate, samples);
}

struct Stream {
    Mixer mixer;
    SampleEncoding encoding;
    std::uint16_t channels;
    std::vector<std::byte> written;

    Stream(std::uint16_t output_channels, SampleEncoding sample_encoding, std::size_t reach)
        : mixer(make_mixer(output_channels, RATE, reach)),
          encoding(sample_encoding),
          channels(output_channels) {}

    std::size_t frame_bytes() const { return channels * bytes_per_sample(encoding); }

    void render(std::size_t frames) {
        std::vector<std::byte> buffer(frames * frame_bytes());
        mixer.output.render(buffer, encoding);
        written.insert(written.end(), buffer.begin(), buffer.end());
    }

    // Rewrites the last `frames` frames written, as a stream does; false leaves them.
    bool place(std::size_t frames) {
        std::vector<std::byte> recent(frames * frame_bytes(), std::byte{0x5a});
        if (!mixer.output.place_waiting(recent, encoding)) {
            return false;
        }
        std::copy(recent.begin(), recent.end(),
                  written.end() - static_cast<std::ptrdiff_t>(recent.size()));
        return true;
    }
};

struct PlaceCase {
    const char* name;
    std::uint16_t output_channels;
    std::size_t rendered;      // frames rendered before the voice is added
    std::size_t placed_back;   // frames from the end at which it starts
    std::size_t render_chunk;  // frames per render call
    std::size_t reach;         // frames the mixer keeps
};

// Everything the stream wrote, with the new voice placed `placed_back` frames before the end
// of the first `rendered`, against a plain render that adds it at that frame.
void expect_placed_as_rendered(const PlaceCase& c, SampleEncoding encoding,
                               const SoundClip& sounding, const SoundClip& added) {
    constexpr std::size_t AFTER = 3'000;
    Stream placed(c.output_channels, encoding, c.reach);
    placed.mixer.input->add(sounding, 0.8F);
    for (std::size_t done = 0; done < c.rendered; done += c.render_chunk) {
        placed.render(std::min(c.render_chunk, c.rendered - done));
    }
    placed.mixer.input->add(added, 0.8F);
    ASSERT_TRUE(placed.place(c.placed_back));
    placed.render(AFTER);

    Stream rendered(c.output_channels, encoding, 0);
    rendered.mixer.input->add(sounding, 0.8F);
    rendered.render(c.rendered - c.placed_back);
    rendered.mixer.input->add(added, 0.8F);
    rendered.render(c.placed_back + AFTER);

    ASSERT_EQ(placed.written.size(), rendered.written.size());
    EXPECT_TRUE(placed.written == rendered.written)
        << c.name << ", encoding " << static_cast<int>(encoding);
}

const PlaceCase CASES[] = {
    {"stereo, well inside", 2, 2'048, 700, 256, 4'096},
    {"the very last frame", 2, 2'048, 1, 256, 4'096},
    {"everything the mixer keeps", 2, 2'048, 2'048, 512, 2'048},
    {"across the ring's wrap", 2, 5'000, 900, 333, 1'000},
    {"mono output", 1, 1'500, 1'023, 100, 4'096},
    {"six channels", 6, 1'200, 611, 97, 4'096},
};

const SampleEncoding ENCODINGS[] = {SampleEncoding::I8,  SampleEncoding::I16, SampleEncoding::I24,
                                    SampleEncoding::I32, SampleEncoding::I64, SampleEncoding::U8,
                                    SampleEncoding::U16, SampleEncoding::U24, SampleEncoding::U32,
                                    SampleEncoding::U64, SampleEncoding::F32, SampleEncoding::F64};

TEST(MixerPlace, AVoicePlacedOverASoundingOneIsExactlyTheRenderedMixInEveryEncoding) {
    const SoundClip sounding = ramp(2, RATE, 20'000, 0.6F);
    const SoundClip added = ramp(2, RATE, 1'500, 0.7F);
    for (const PlaceCase& c : CASES) {
        for (const SampleEncoding encoding : ENCODINGS) {
            expect_placed_as_rendered(c, encoding, sounding, added);
        }
    }
}

TEST(MixerPlace, ConvertedVoicesAndVoicesEndingInsideThePlacedFramesMatchToo) {
    const PlaceCase c{"stereo", 2, 3'000, 1'800, 256, 4'096};
    // Resampled and spread from mono; one so short that it ends before the last frame.
    const SoundClip sounding = ramp(1, 44'100, 30'000, 0.5F);
    for (const SoundClip& added :
         {ramp(2, 44'100, 2'000, 0.7F), ramp(1, RATE, 900, 0.9F), ramp(2, 44'100, 40, 0.9F)}) {
        expect_placed_as_rendered(c, SampleEncoding::F32, sounding, added);
        expect_placed_as_rendered(c, SampleEncoding::I16, sounding, added);
    }
}

TEST(MixerPlace, SeveralWaitingVoicesArePlacedTogetherInTheirOrder) {
    const SoundClip first = ramp(2, RATE, 2'000, 0.5F);
    const SoundClip second = ramp(2, 44'100, 2'000, 0.4F);
    Stream placed(2, SampleEncoding::F32, 4'096);
    placed.render(1'000);
    placed.mixer.input->add(first, 0.8F);
    placed.mixer.input->add(second, 0.8F);
    ASSERT_TRUE(placed.place(600));
    placed.render(3'000);

    Stream rendered(2, SampleEncoding::F32, 0);
    rendered.render(400);
    rendered.mixer.input->add(first, 0.8F);
    rendered.mixer.input->add(second, 0.8F);
    rendered.render(3'600);
    EXPECT_TRUE(placed.written == rendered.written);
}

// The device asks for more while the stream is about to place a voice: that render leaves
// it waiting, and the placement still starts it where the stream asks.
TEST(MixerPlace, ARenderThatLeavesWaitingVoicesKeepsThemForThePlacement) {
    const SoundClip clip = ramp(2, RATE, 2'000, 0.5F);
    Stream placed(2, SampleEncoding::F32, 4'096);
    placed.render(1'000);
    placed.mixer.input->add(clip, 0.8F);
    std::vector<std::byte> more(500 * placed.frame_bytes());
    placed.mixer.output.render(more, placed.encoding, OutputMixer::Waiting::Leave);
    placed.written.insert(placed.written.end(), more.begin(), more.end());
    ASSERT_TRUE(placed.place(800));
    placed.render(3'000);

    Stream rendered(2, SampleEncoding::F32, 0);
    rendered.render(700);
    rendered.mixer.input->add(clip, 0.8F);
    rendered.render(3'800);
    EXPECT_TRUE(placed.written == rendered.written);
}

TEST(MixerPlace, NothingIsRewrittenWithoutAWaitingVoiceOrBeyondWhatTheMixerKept) {
    const SoundClip clip = ramp(2, RATE, 2'000, 0.5F);
    struct Refusal {
        const char* why;
        std::size_t reach;
        std::size_t rendered;
        std::size_t placed_back;
    };
    for (const Refusal& refusal :
         {Refusal{"further back than anything rendered", 1'000, 600, 601},
          Refusal{"further back than the mixer keeps", 1'000, 1'200, 1'001},
          Refusal{"a mixer that keeps nothing", 0, 600, 1}}) {
        Stream stream(2, SampleEncoding::F32, refusal.reach);
        stream.render(refusal.rendered);
        EXPECT_FALSE(stream.place(1)) << "no voice waits";
        stream.mixer.input->add(clip, 0.8F);
        const std::vector<std::byte> before = stream.written;
        EXPECT_FALSE(stream.place(refusal.placed_back)) << refusal.why;
        EXPECT_TRUE(stream.written == before) << refusal.why;
        // The voice still waits, and the next render starts it.
        stream.render(10);
        float first = 0.0F;
        std::memcpy(&first, stream.written.data() + before.size(), sizeof first);
        EXPECT_EQ(first, 0.8F * clip.samples[0]) << refusal.why;
    }
}

}  // namespace
