// How long the mixer has been silent, as a stream asks before it rests: whole buffers since
// the last voice ended, and none at all while any voice is on its way, waiting or playing.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "mixer/mixer.hpp"
#include "support/sample_clip.hpp"
#include "support/stream_instants.hpp"

namespace {

// Checks the mixer's count of silent frames, which grows by the whole buffer at each render
// without a voice and is zero from the moment a voice is added. The fixture keeps its own stream
// position beside the mixer, so that timed buffers follow on from one another and a voice can be
// given a due frame.
constexpr std::uint32_t RATE = 48'000;
const StreamInstants CLOCK{RATE};

class Silence : public testing::Test {
  protected:
    // Renders `frames` stereo frames, with the buffer's timing when `timed`.
    void render(std::size_t frames, bool timed = false) {
        std::vector<float> buffer(frames * 2);
        mixer.output.render(std::as_writable_bytes(std::span(buffer)), SampleEncoding::F32,
                            timed ? std::optional(CLOCK.timing_at(rendered)) : std::nullopt);
        // Untimed renders move the position too, so a timed one after them would still carry the
        // right instant.
        rendered += frames;
    }
    std::uint64_t silent() const { return mixer.output.silent_frames(); }

    Mixer mixer = make_mixer(2, RATE);
    std::uint64_t rendered = 0;
    SoundClip clip = make_clip(2, RATE, std::vector<float>(2 * 100, 0.5F));  // 100 frames
};

TEST_F(Silence, CountsEveryFrameRenderedBeforeTheFirstVoice) {
    EXPECT_EQ(silent(), 0U) << "nothing rendered yet";
    render(64);
    render(1'000);
    EXPECT_EQ(silent(), 1'064U);
}

TEST_F(Silence, StartsAgainAfterTheBufferALastVoiceEndsIn) {
    render(500);
    mixer.input->add(clip, 0.8F);
    EXPECT_EQ(silent(), 0U) << "a voice on its way";
    // The clip has 100 frames: 64 play here and 36 in the next buffer, whose other 28 silent
    // frames are not counted. Only the 30 and 10 after that make 40.
    render(64);
    EXPECT_EQ(silent(), 0U) << "playing";
    render(64);
    EXPECT_EQ(silent(), 0U) << "the buffer it ended in";
    render(30);
    render(10);
    EXPECT_EQ(silent(), 40U);
}

TEST_F(Silence, AVoiceNotYetDueHoldsItAtZero) {
    render(1'000, true);
    mixer.input->add(clip, 0.8F, CLOCK.key_for(5'000));
    render(1'000, true);
    EXPECT_EQ(silent(), 0U) << "waiting for its frame";
    // This ends at frame 5,000, just short of the voice, which starts on the first frame of the
    // next buffer.
    render(3'000, true);
    EXPECT_EQ(silent(), 0U) << "still waiting";
    render(1'000, true);
    EXPECT_EQ(silent(), 0U) << "started at 5,000 and ended at 5,100";
    render(100, true);
    EXPECT_EQ(silent(), 100U);
}

TEST_F(Silence, AVoicePlacedInRenderedSoundEndsTheSilence) {
    // History has to be on before the render, or there would be no kept sound to place the voice
    // in.
    mixer.output.keep_history(1'000);
    render(1'000, true);
    mixer.input->add(clip, 0.8F, CLOCK.key_for(600));
    // These 500 frames are stream frames 500 to 999, so the voice due at 600 starts 100 frames in.
    std::vector<float> recent(2 * 500);
    ASSERT_TRUE(mixer.output.place_waiting(std::as_writable_bytes(std::span(recent)),
                                           SampleEncoding::F32, CLOCK.timing_at(500)));
    EXPECT_EQ(silent(), 0U) << "placed at 600, ended at 700: the queue holds it";
    render(64, true);
    EXPECT_EQ(silent(), 64U);
}

TEST_F(Silence, OnlyTheLastVoiceToEndStartsIt) {
    const SoundClip longer = make_clip(2, RATE, std::vector<float>(2 * 300, 0.25F));
    mixer.input->add(clip, 0.8F);
    mixer.input->add(longer, 0.8F);
    render(200);
    EXPECT_EQ(silent(), 0U) << "the shorter one has ended, the longer one plays";
    // The longer clip ends at frame 300, halfway through this buffer; the 100 silent frames behind
    // it do not count.
    render(200);
    EXPECT_EQ(silent(), 0U) << "the buffer the longer one ended in";
    render(50);
    EXPECT_EQ(silent(), 50U);
}

}  // namespace
