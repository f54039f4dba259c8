// Placing waiting voices inside sound already rendered: the result is exactly the mix that
// rendering would have made with each voice starting at its due frame there.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "mixer/mixer.hpp"
#include "support/all_encodings.hpp"
#include "support/sample_clip.hpp"
#include "support/stream_instants.hpp"

namespace {

constexpr std::uint32_t RATE = 48'000;
const StreamInstants CLOCK{RATE};

struct Stream {
    Mixer mixer;
    SampleEncoding encoding;
    std::uint16_t channels;
    std::vector<std::byte> written;

    Stream(std::uint16_t output_channels, SampleEncoding sample_encoding, std::size_t history)
        : mixer(make_mixer(output_channels, RATE)),
          encoding(sample_encoding),
          channels(output_channels) {
        mixer.output.keep_history(history);
    }

    std::size_t frame_bytes() const { return channels * bytes_per_sample(encoding); }
    std::size_t frames_written() const { return written.size() / frame_bytes(); }

    // A voice due at stream frame `frame`.
    void add_due(const SoundClip& clip, std::uint64_t frame) {
        mixer.input->add(clip, 0.8F, CLOCK.key_for(frame));
    }

    void render(std::size_t frames) {
        std::vector<std::byte> buffer(frames * frame_bytes());
        mixer.output.render(buffer, encoding, CLOCK.timing_at(frames_written()));
        written.insert(written.end(), buffer.begin(), buffer.end());
    }

    // Offers the last `frames` frames written for rewriting, as a stream does; false leaves
    // them.
    bool place(std::size_t frames) {
        std::vector<std::byte> recent(frames * frame_bytes(), std::byte{0x5a});
        if (!mixer.output.place_waiting(recent, encoding,
                                        CLOCK.timing_at(frames_written() - frames))) {
            return false;
        }
        std::copy(recent.begin(), recent.end(),
                  written.end() - static_cast<std::ptrdiff_t>(recent.size()));
        return true;
    }
};

// The same, rendered plainly: `added` joins at frame `starts`.
std::vector<std::byte> rendered_plainly(std::uint16_t channels, SampleEncoding encoding,
                                        const SoundClip& sounding, const SoundClip& added,
                                        std::size_t starts, std::size_t total) {
    Mixer mixer = make_mixer(channels, RATE);
    const std::size_t frame_bytes = channels * bytes_per_sample(encoding);
    std::vector<std::byte> out(total * frame_bytes);
    mixer.input->add(sounding, 0.8F);
    mixer.output.render(std::span(out).first(starts * frame_bytes), encoding);
    mixer.input->add(added, 0.8F);
    mixer.output.render(std::span(out).subspan(starts * frame_bytes), encoding);
    return out;
}

struct PlaceCase {
    const char* name;
    std::uint16_t output_channels;
    std::size_t rendered;      // frames rendered before the voice is added
    std::size_t offered;       // frames from the end the stream offers to rewrite
    std::size_t due_back;      // frames from the end where the voice is due
    std::size_t render_chunk;  // frames per render call
    std::size_t history;       // frames the mixer keeps
};

// Everything the stream wrote, with the new voice placed at its due frame in the last
// `offered` frames (or at their first when it is due before them), against a plain render
// that adds it at that frame.
void expect_placed_as_rendered(const PlaceCase& c, SampleEncoding encoding,
                               const SoundClip& sounding, const SoundClip& added) {
    constexpr std::size_t AFTER = 3'000;
    Stream placed(c.output_channels, encoding, c.history);
    placed.mixer.input->add(sounding, 0.8F);
    for (std::size_t done = 0; done < c.rendered; done += c.render_chunk) {
        placed.render(std::min(c.render_chunk, c.rendered - done));
    }
    placed.add_due(added, c.rendered - c.due_back);
    ASSERT_TRUE(placed.place(c.offered)) << c.name;
    placed.render(AFTER);

    const std::size_t starts = c.rendered - std::min(c.due_back, c.offered);
    EXPECT_TRUE(placed.written == rendered_plainly(c.output_channels, encoding, sounding, added,
                                                   starts, c.rendered + AFTER))
        << c.name << ", encoding " << static_cast<int>(encoding);
    EXPECT_EQ(placed.mixer.input->late_starts(), c.due_back > c.offered ? 1U : 0U) << c.name;
}

const PlaceCase CASES[] = {
    {"stereo, due at the first frame offered", 2, 2'048, 700, 700, 256, 4'096},
    {"due well inside what is offered", 2, 2'048, 700, 333, 256, 4'096},
    {"due at the very last frame", 2, 2'048, 700, 1, 256, 4'096},
    {"due before what is offered: late, at its first frame", 2, 2'048, 700, 900, 256, 4'096},
    {"everything the mixer keeps", 2, 2'048, 2'048, 1'500, 512, 2'048},
    {"across the ring's wrap", 2, 5'000, 900, 450, 333, 1'000},
    {"mono output", 1, 1'500, 1'023, 17, 100, 4'096},
    {"six channels", 6, 1'200, 611, 600, 97, 4'096},
};

TEST(MixerPlace, AVoicePlacedOverASoundingOneIsExactlyTheRenderedMixInEveryEncoding) {
    const SoundClip sounding = ramp_clip(2, RATE, 20'000, 0.6F);
    const SoundClip added = ramp_clip(2, RATE, 1'500, 0.7F);
    for (const PlaceCase& c : CASES) {
        for (const SampleEncoding encoding : ALL_ENCODINGS) {
            expect_placed_as_rendered(c, encoding, sounding, added);
        }
    }
}

TEST(MixerPlace, ConvertedVoicesAndVoicesEndingInsideThePlacedFramesMatchToo) {
    const PlaceCase c{"stereo", 2, 3'000, 1'800, 1'000, 256, 4'096};
    // Resampled and spread from mono; one so short that it ends before the last frame.
    const SoundClip sounding = ramp_clip(1, 44'100, 30'000, 0.5F);
    for (const SoundClip& added : {ramp_clip(2, 44'100, 2'000, 0.7F), ramp_clip(1, RATE, 900, 0.9F),
                                   ramp_clip(2, 44'100, 40, 0.9F)}) {
        expect_placed_as_rendered(c, SampleEncoding::F32, sounding, added);
        expect_placed_as_rendered(c, SampleEncoding::I16, sounding, added);
    }
}

// Voices keep their order: one due before a voice ahead of it starts with that one, late.
TEST(MixerPlace, SeveralWaitingVoicesArePlacedEachAtItsFrameInTheirOrder) {
    const SoundClip first = ramp_clip(2, RATE, 2'000, 0.5F);
    const SoundClip second = ramp_clip(2, 44'100, 2'000, 0.4F);
    const SoundClip third = ramp_clip(1, RATE, 2'000, 0.3F);
    const SoundClip fourth = ramp_clip(2, RATE, 2'000, 0.2F);
    Stream placed(2, SampleEncoding::F32, 4'096);
    placed.render(1'000);
    placed.add_due(first, 500);
    placed.add_due(second, 700);
    placed.add_due(third, 700);
    placed.add_due(fourth, 600);
    ASSERT_TRUE(placed.place(600));
    placed.render(3'000);

    Mixer plain = make_mixer(2, RATE);
    std::vector<float> expected(2 * 4'000);
    const auto render_to = [&](std::size_t from, std::size_t to) {
        plain.output.render(
            std::as_writable_bytes(std::span(expected).subspan(2 * from, 2 * (to - from))),
            SampleEncoding::F32);
    };
    render_to(0, 500);
    plain.input->add(first, 0.8F);
    render_to(500, 700);
    plain.input->add(second, 0.8F);
    plain.input->add(third, 0.8F);
    plain.input->add(fourth, 0.8F);
    render_to(700, 4'000);
    ASSERT_EQ(placed.written.size(), expected.size() * sizeof(float));
    EXPECT_TRUE(std::memcmp(placed.written.data(), expected.data(), placed.written.size()) == 0);
    EXPECT_EQ(placed.mixer.input->late_starts(), 1U);
}

// The device asks for more while the stream is about to place a voice: that render holds
// it, and the placement still starts it at its due frame.
TEST(MixerPlace, ARenderThatHoldsWaitingVoicesKeepsThemForThePlacement) {
    const SoundClip sounding = ramp_clip(2, RATE, 20'000, 0.6F);
    const SoundClip clip = ramp_clip(2, RATE, 2'000, 0.5F);
    Stream placed(2, SampleEncoding::F32, 4'096);
    placed.mixer.input->add(sounding, 0.8F);
    placed.render(1'000);
    placed.add_due(clip, 700);
    std::vector<std::byte> more(500 * placed.frame_bytes());
    placed.mixer.output.render_holding(more, placed.encoding);
    placed.written.insert(placed.written.end(), more.begin(), more.end());
    ASSERT_TRUE(placed.place(800));
    placed.render(3'000);

    EXPECT_TRUE(placed.written ==
                rendered_plainly(2, SampleEncoding::F32, sounding, clip, 700, 4'500));
    EXPECT_EQ(placed.mixer.input->late_starts(), 0U);
}

TEST(MixerPlace, NothingIsRewrittenWithoutAVoiceDueThereOrBeyondWhatTheMixerKept) {
    const SoundClip clip = ramp_clip(2, RATE, 2'000, 0.5F);
    struct Refusal {
        const char* why;
        std::size_t history;
        std::size_t rendered;
        std::size_t offered;
        std::size_t due;  // stream frame
    };
    for (const Refusal& refusal :
         {Refusal{"further back than anything rendered", 1'000, 600, 601, 300},
          Refusal{"further back than the mixer keeps", 1'000, 1'200, 1'001, 600},
          Refusal{"a mixer that keeps nothing", 0, 600, 1, 599},
          Refusal{"due after what is offered", 1'000, 600, 100, 650}}) {
        Stream stream(2, SampleEncoding::F32, refusal.history);
        stream.render(refusal.rendered);
        EXPECT_FALSE(stream.place(1)) << "no voice waits";
        stream.add_due(clip, refusal.due);
        const std::vector<std::byte> before = stream.written;
        EXPECT_FALSE(stream.place(refusal.offered)) << refusal.why;
        EXPECT_TRUE(stream.written == before) << refusal.why;
        // The voice still waits, and a render starts it at its frame or, past it, at once.
        stream.render(100);
        const std::size_t at = std::max(refusal.due, refusal.rendered) - refusal.rendered;
        float heard = 0.0F;
        std::memcpy(&heard, stream.written.data() + before.size() + at * stream.frame_bytes(),
                    sizeof heard);
        EXPECT_EQ(heard, 0.8F * clip.samples[0]) << refusal.why;
    }
}

}  // namespace
