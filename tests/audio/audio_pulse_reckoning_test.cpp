// What the PulseAudio stream works out from figures alone: the buffer it asks for, how far
// back it rewrites, and what an answer about its speaker comes to.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "audio/pulse/reckoning.hpp"

namespace {

// Casting -1 wraps to 4,294,967,295, the value PulseAudio reads in a buffer attribute as "the
// server decides".
constexpr auto SERVER_CHOOSES = static_cast<std::uint32_t>(-1);

// `buffer_frames` counts frames and is empty when no buffer is fixed, while `tlength` and `minreq`
// are in bytes.
struct BufferCase {
    const char* name;
    std::optional<std::uint32_t> buffer_frames;
    std::size_t frame_bytes;
    std::uint32_t tlength;
    std::uint32_t minreq;
};

TEST(PlaybackBuffer, IsAnEighthAtTheDeviceAndRequestsOfThreeEighths) {
    // For 2,048 frames the target is 256 + 1,536 = 1,792 frames, or 14,336 bytes. With 4 frames
    // both fractions divide down to zero and are raised to one frame, which gives three frames of
    // 4 bytes.
    const BufferCase cases[] = {
        // 256 frames at the device and two requests of 768, in 8-byte frames.
        {"2,048 frames of stereo float", 2'048, 8, (256 + 2 * 768) * 8, 768 * 8},
        {"1,024 frames of six 16-bit channels", 1'024, 12, (128 + 2 * 384) * 12, 384 * 12},
        {"a buffer under eight frames asks for one each", 4, 4, 3 * 4, 4},
        {"no fixed buffer leaves both to the server", std::nullopt, 8, SERVER_CHOOSES,
         SERVER_CHOOSES},
    };
    for (const BufferCase& c : cases) {
        const pa_buffer_attr buffer = playback_buffer(c.buffer_frames, c.frame_bytes);
        EXPECT_EQ(buffer.tlength, c.tlength) << c.name;
        EXPECT_EQ(buffer.minreq, c.minreq) << c.name;
        // These three stay with the server even when the buffer is fixed.
        EXPECT_EQ(buffer.maxlength, SERVER_CHOOSES) << c.name;
        EXPECT_EQ(buffer.prebuf, SERVER_CHOOSES) << c.name;
        EXPECT_EQ(buffer.fragsize, SERVER_CHOOSES) << c.name;
    }
}

TEST(RewritableFrames, AreTwiceTheFixedBufferOrATenthOfASecond) {
    EXPECT_EQ(rewritable_frames({2, 48'000, 2'048, SampleEncoding::F32}), 4'096U);
    EXPECT_EQ(rewritable_frames({2, 48'000, std::nullopt, SampleEncoding::F32}), 4'800U);
    // A tenth of 5 Hz is half a frame, which divides to zero, so the result is held at one or
    // more.
    EXPECT_EQ(rewritable_frames({2, 5, std::nullopt, SampleEncoding::F32}), 1U);
}

TEST(ConstantDelay, IsTheSinksShareWithTheRewritesGuardAndTheAnswersAllowance) {
    pa_timing_info timing{};
    timing.configured_sink_usec = 5'333;
    EXPECT_EQ(constant_delay(timing), std::chrono::microseconds(5'333 + 1'000 + 1'000));
}

TEST(WallTimeOf, ReadsTheStampToTheMicrosecond) {
    // The odd last microsecond would be lost if the stamp passed through milliseconds.
    const timeval stamp{.tv_sec = 1'700'000'000, .tv_usec = 250'001};
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(
                  wall_time_of(stamp).time_since_epoch()),
              std::chrono::microseconds(1'700'000'000'250'001));
}

struct AnswerCase {
    const char* name;
    // In bytes and signed, so it can lie before the start, whereas `taken` is in whole frames and
    // empty where no position can be given.
    std::int64_t read_index;
    int read_index_corrupt;
    int playing;
    std::optional<std::uint64_t> taken;
};

TEST(SpeakerAnswerOf, IsTheReadIndexAndTheSinksHoldingInFramesWhereThePositionIsValid) {
    const Instant answered = Instant(std::chrono::seconds(7));
    // 8,007 bytes in 8-byte frames is 1,000 with 7 left over, which are dropped. The -8 has to be
    // refused before it becomes unsigned, or it would read as a huge count.
    const AnswerCase cases[] = {
        {"a playing stream", 8'000, 0, 1, 1'000},
        {"a corked one", 8'000, 0, 0, 1'000},
        {"a part frame taken counts as none", 8'007, 0, 1, 1'000},
        {"an index libpulse marked stale", 8'000, 1, 1, std::nullopt},
        {"an index before the stream's start", -8, 0, 1, std::nullopt},
    };
    for (const AnswerCase& c : cases) {
        pa_timing_info timing{};
        timing.read_index = c.read_index;
        timing.read_index_corrupt = c.read_index_corrupt;
        timing.playing = c.playing;
        timing.sink_usec = 10'000;
        const std::optional<SpeakerAnswer> answer = speaker_answer(timing, 8, 48'000, answered);
        EXPECT_EQ(frames_taken(timing, 8), c.taken) << c.name;
        // Both functions must agree on which timings are usable: an answer exists exactly where a
        // frame count does.
        ASSERT_EQ(answer.has_value(), c.taken.has_value()) << c.name;
        if (answer) {
            EXPECT_EQ(answer->taken, *c.taken) << c.name;
            EXPECT_EQ(answer->sink_holds, 480U) << c.name;  // 10 ms at 48 kHz
            EXPECT_EQ(answer->playing, c.playing != 0) << c.name;
            EXPECT_EQ(answer->answered, answered) << c.name;
        }
    }
}

}  // namespace
