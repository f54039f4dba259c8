// Voices timed from their keys: with each buffer's timing, a waiting voice starts exactly at
// its due frame, and the sound is byte for byte what rendering with the voice added at that
// frame makes, in every encoding.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "mixer/mixer.hpp"
#include "support/all_encodings.hpp"
#include "support/sample_clip.hpp"
#include "support/stream_instants.hpp"

namespace {

constexpr std::uint32_t RATE = 48'000;
const StreamInstants CLOCK{RATE};

// Stereo and mono, at the output's rate and converted from 44.1 kHz.
const SoundClip CLIPS[] = {ramp_clip(2, RATE, 900, 0.6F), ramp_clip(2, 44'100, 700, 0.5F),
                           ramp_clip(1, RATE, 800, 0.4F), ramp_clip(1, 44'100, 600, 0.3F)};

struct Hit {
    std::size_t added_before;  // the buffer (counted from 0) before whose render it is played
    std::uint64_t due;         // the stream frame its key makes it due at
    std::size_t clip;          // index into CLIPS
};

struct TimingCase {
    const char* name;
    std::uint16_t channels;
    std::size_t buffer_frames;
    std::size_t buffers;
    std::vector<Hit> hits;            // in the order they are played
    std::vector<std::size_t> starts;  // the stream frame each hit must start at
    std::uint64_t late;               // how many start after their due frame
};

const TimingCase CASES[] = {
    {"inside a buffer", 2, 512, 4, {{1, 700, 0}}, {700}, 0},
    {"at a buffer's first frame", 2, 512, 4, {{0, 512, 1}}, {512}, 0},
    {"at a buffer's last frame", 2, 512, 4, {{1, 1'023, 2}}, {1'023}, 0},
    {"past due: at the first frame of the buffer after the key, late",
     2,
     512,
     4,
     {{2, 900, 0}},
     {1'024},
     1},
    {"due in a later buffer: waits through the ones before",
     2,
     512,
     6,
     {{0, 2'000, 3}},
     {2'000},
     0},
    {"several voices, each at its frame",
     2,
     480,
     5,
     {{0, 100, 0}, {0, 100, 1}, {1, 1'300, 2}, {1, 1'301, 3}},
     {100, 100, 1'300, 1'301},
     0},
    {"one due before a voice ahead of it starts with it, late",
     2,
     480,
     5,
     {{0, 700, 0}, {0, 650, 1}, {0, 900, 2}},
     {700, 700, 900},
     1},
    {"a voice that arrives late behind one still waiting",
     2,
     256,
     8,
     {{0, 1'500, 0}, {2, 300, 1}},
     {1'500, 1'500},
     1},
    {"mono output", 1, 333, 5, {{1, 400, 1}, {2, 999, 3}}, {400, 999}, 0},
    {"six channels, buffers of odd lengths",
     6,
     97,
     12,
     {{0, 96, 0}, {3, 291, 2}, {5, 700, 1}},
     {96, 291, 700},
     0},
};

// The stream as the timed mixer renders it, buffer by buffer, each with its timing.
std::vector<std::byte> rendered_timed(const TimingCase& c, SampleEncoding encoding,
                                      std::uint64_t& late) {
    Mixer mixer = make_mixer(c.channels, RATE);
    const std::size_t frame_bytes = c.channels * bytes_per_sample(encoding);
    std::vector<std::byte> out(c.buffers * c.buffer_frames * frame_bytes);
    for (std::size_t buffer = 0; buffer < c.buffers; ++buffer) {
        for (const Hit& hit : c.hits) {
            if (hit.added_before == buffer) {
                mixer.input->add(CLIPS[hit.clip], 0.8F, CLOCK.key_for(hit.due));
            }
        }
        const std::size_t first = buffer * c.buffer_frames;
        mixer.output.render(
            std::span(out).subspan(first * frame_bytes, c.buffer_frames * frame_bytes), encoding,
            CLOCK.timing_at(first));
    }
    late = mixer.input->late_starts();
    return out;
}

// The same stream rendered plainly, each voice added just before the frame it starts at.
std::vector<std::byte> rendered_plainly(const TimingCase& c, SampleEncoding encoding) {
    Mixer mixer = make_mixer(c.channels, RATE);
    const std::size_t frame_bytes = c.channels * bytes_per_sample(encoding);
    const std::size_t total = c.buffers * c.buffer_frames;
    std::vector<std::byte> out(total * frame_bytes);
    std::size_t done = 0;
    for (std::size_t i = 0; i < c.hits.size(); ++i) {
        mixer.output.render(
            std::span(out).subspan(done * frame_bytes, (c.starts[i] - done) * frame_bytes),
            encoding);
        done = c.starts[i];
        mixer.input->add(CLIPS[c.hits[i].clip], 0.8F);
    }
    mixer.output.render(std::span(out).subspan(done * frame_bytes), encoding);
    return out;
}

TEST(MixerTiming, EachVoiceStartsAtItsDueFrameExactlyAsIfAddedThereInEveryEncoding) {
    for (const TimingCase& c : CASES) {
        ASSERT_EQ(c.hits.size(), c.starts.size()) << c.name;
        for (const SampleEncoding encoding : ALL_ENCODINGS) {
            std::uint64_t late = 0;
            const std::vector<std::byte> timed = rendered_timed(c, encoding, late);
            EXPECT_TRUE(timed == rendered_plainly(c, encoding))
                << c.name << ", encoding " << static_cast<int>(encoding);
            EXPECT_EQ(late, c.late) << c.name;
        }
    }
}

// Where the first of a voice's frames lands in a silent stream, or nothing.
std::optional<std::size_t> first_sound(const std::vector<float>& samples, std::uint16_t channels) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != 0.0F) {
            return i / channels;
        }
    }
    return std::nullopt;
}

TEST(MixerTiming, ADueInstantBetweenTwoFramesStartsTheVoiceAtTheNearer) {
    // A frame lasts 20,833.3 ns at 48 kHz: just under half of it rounds down, half rounds up.
    for (const auto& [past, expected] : {std::pair{10'416, 700U}, std::pair{10'417, 701U},
                                         std::pair{-10'416, 700U}, std::pair{-10'417, 699U}}) {
        Mixer mixer = make_mixer(2, RATE);
        mixer.input->add(CLIPS[0], 0.8F, CLOCK.key_for(700) + std::chrono::nanoseconds(past));
        std::vector<float> samples(2 * 1'024);
        mixer.output.render(std::as_writable_bytes(std::span(samples)), SampleEncoding::F32,
                            CLOCK.timing_at(0));
        EXPECT_EQ(first_sound(samples, 2), expected) << past << " ns past frame 700";
    }
}

TEST(MixerTiming, WithoutATimingOrAKeyAVoiceStartsAtTheBufferAndIsNeverLate) {
    struct Way {
        const char* name;
        bool keyed;
        bool timed;
    };
    for (const Way& way : {Way{"a key, no timing", true, false},
                           Way{"no key, a timing", false, true}, Way{"neither", false, false}}) {
        Mixer mixer = make_mixer(2, RATE);
        std::vector<float> samples(2 * 512);
        mixer.output.render(std::as_writable_bytes(std::span(samples)), SampleEncoding::F32);
        // Long past, or long ahead: either way it starts at once.
        for (const std::uint64_t due : {std::uint64_t{0}, std::uint64_t{100'000}}) {
            mixer.input->add(CLIPS[0], 0.8F,
                             way.keyed ? std::optional<Instant>(CLOCK.key_for(due)) : std::nullopt);
        }
        std::optional<RenderTiming> timing;
        if (way.timed) {
            timing = CLOCK.timing_at(512);
        }
        mixer.output.render(std::as_writable_bytes(std::span(samples)), SampleEncoding::F32,
                            timing);
        EXPECT_EQ(first_sound(samples, 2), 0U) << way.name;
        EXPECT_FLOAT_EQ(samples[0], 2 * 0.8F * CLIPS[0].samples[0]) << way.name << ": both at once";
        EXPECT_EQ(mixer.input->late_starts(), 0U) << way.name;
    }
}

// A stream's delay may change while it runs (a new quantum, another sink): a voice is timed
// by the delay of the buffer it starts in.
TEST(MixerTiming, AVoiceIsDueByTheDelayOfTheRenderThatStartsIt) {
    Mixer mixer = make_mixer(2, RATE);
    mixer.input->add(CLIPS[0], 0.8F, CLOCK.key_for(300));  // due at 300 with CLOCK's 5 ms
    std::vector<float> samples(2 * 1'024);
    const auto render = [&](std::size_t first, std::chrono::nanoseconds delay) {
        RenderTiming timing = CLOCK.timing_at(first);
        timing.key_to_sound = delay;
        mixer.output.render(std::as_writable_bytes(std::span(samples).subspan(2 * first, 2 * 512)),
                            SampleEncoding::F32, timing);
    };
    render(0, CLOCK.delay + std::chrono::milliseconds(10));  // due at 780 now: not yet
    render(512, CLOCK.delay);                                // back to 300: past, so at once
    EXPECT_EQ(first_sound(samples, 2), 512U);
    EXPECT_EQ(mixer.input->late_starts(), 1U);
}

}  // namespace
