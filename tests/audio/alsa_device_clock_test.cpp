// Where an ALSA device is by its own figures: when a frame is heard, how far a rewrite goes
// back, and the delay every hit is held to.
#include <gtest/gtest.h>

#include <chrono>

#include "audio/alsa/device_clock.hpp"
#include "mixer/render_timing.hpp"

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

constexpr std::uint32_t RATE = 48'000;
const Instant READ_AT{std::chrono::seconds(100)};

// The fixed buffer of 2,048 frames, and the safeguard of 64 frames (1.33 ms) beyond the
// pointer.
constexpr ClockRule RULE{.sample_rate = RATE, .buffer_frames = 2'048, .guard_frames = 64};

DeviceReading reading(std::uint64_t delay, std::uint64_t avail, std::uint64_t rewindable) {
    return {.at = READ_AT, .delay = delay, .avail = avail, .rewindable = rewindable};
}

TEST(AlsaDeviceClock, TheFrameWrittenNextIsHeardTheDelayAfterTheReading) {
    struct Case {
        const char* name;
        std::uint64_t delay;
        std::uint64_t back;
        nanoseconds after_reading;
    };
    const Case cases[] = {
        {"the frame written next", 1'536, 0, duration_of_frames(1'536, RATE)},
        {"a frame inside the queue", 1'536, 1'000, duration_of_frames(536, RATE)},
        {"the frame at the pointer", 1'536, 1'536, nanoseconds(0)},
        {"a frame already heard", 1'536, 1'584, -duration_of_frames(48, RATE)},
        {"a device not yet started", 0, 0, nanoseconds(0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(heard_at(reading(c.delay, 512, c.delay), c.back, RATE), READ_AT + c.after_reading)
            << c.name;
    }
}

TEST(AlsaDeviceClock, ARewriteGoesBackToTheSafeguardBeyondThePointer) {
    struct Case {
        const char* name;
        std::uint64_t rewindable;
        std::uint64_t frames;
    };
    const Case cases[] = {
        {"a full queue", 2'000, 1'936},
        {"just beyond the safeguard", 65, 1},
        {"no further than the safeguard", 64, 0},
        {"a device that lets nothing go", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frames_to_rewind(reading(1'800, 248, c.rewindable), RULE), c.frames) << c.name;
    }
}

TEST(AlsaDeviceClock, TheSafeguardIsAPeriodOnADeviceThatMovesByPeriods) {
    EXPECT_EQ(guard_frames(48'000, 512, false), 63U);  // 1.33 ms
    EXPECT_EQ(guard_frames(44'100, 512, false), 58U);
    EXPECT_EQ(guard_frames(48'000, 512, true), 512U);
    EXPECT_EQ(guard_frames(48'000, 32, true), 63U);  // never less than the time
}

nanoseconds queue_and_key(std::uint64_t frames) {
    return duration_of_frames(frames, RATE) + KEY_ALLOWANCE;
}

TEST(AlsaDeviceClock, EachHitIsHeldToOneDelayByTheDevicesFigures) {
    struct Case {
        const char* name;
        DeviceReading reading;
        bool rewriting;
        nanoseconds delay;
    };
    const nanoseconds guard_and_key = duration_of_frames(64, RATE) + KEY_ALLOWANCE;
    const Case cases[] = {
        // The whole queue can be taken back: the safeguard and the key's allowance alone, wherever
        // the
        // pointer is.
        {"rewriting a full queue", reading(1'900, 148, 1'900), true, guard_and_key},
        {"rewriting a queue played down", reading(700, 1'348, 700), true, guard_and_key},
        // What the device holds beyond what it gives back (a codec's own delay, a plugin's
        // share) comes on top.
        {"a device that keeps some", reading(1'948, 148, 1'900), true,
         duration_of_frames(48, RATE) + guard_and_key},
        // Appending: the hit waits behind everything queued, at most the buffer, and the
        // voice may take the key's allowance on its way.
        {"appending to a full queue", reading(1'900, 148, 0), false, queue_and_key(2'048)},
        {"appending to a queue played down", reading(700, 1'348, 0), false, queue_and_key(2'048)},
        {"appending behind a device that holds more", reading(2'400, 148, 0), false,
         queue_and_key(2'548)},
        {"appending to a device that takes everything at once", reading(0, 2'048, 0), false,
         queue_and_key(2'048)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(constant_delay(c.reading, RULE, c.rewriting), c.delay) << c.name;
    }
}

// The delay is the most the device has shown, so a pointer that moves by steps (keeping from
// none to a step ahead) or a delay rounded to the frame does not swing it.
TEST(AlsaDeviceClock, TheDelayHoldsToTheMostTheDeviceHasShown) {
    ClockRule rule = RULE;
    const DeviceReading in_a_step = reading(1'900, 148, 1'853);  // 47 frames taken ahead
    const DeviceReading at_a_step = reading(1'900, 148, 1'900);
    take_reading(rule, at_a_step, true);
    EXPECT_EQ(rule.most_kept, 0U);
    take_reading(rule, in_a_step, true);
    take_reading(rule, at_a_step, true);
    EXPECT_EQ(rule.most_kept, 48U);                        // to the quarter millisecond above
    take_reading(rule, reading(1'900, 148, 1'889), true);  // a few frames: as they are
    EXPECT_EQ(rule.most_kept, 48U);
    ClockRule rounding = RULE;
    take_reading(rounding, reading(1'900, 148, 1'899), true);
    EXPECT_EQ(rounding.most_kept, 1U);
    const nanoseconds rewriting = duration_of_frames(48 + 64, RATE) + KEY_ALLOWANCE;
    EXPECT_EQ(constant_delay(at_a_step, rule, true), rewriting);
    EXPECT_EQ(constant_delay(in_a_step, rule, true), rewriting);

    // Where nothing rewinds the whole queue is kept: only its depth counts.
    ClockRule appending = RULE;
    take_reading(appending, reading(1'900, 149, 0), false);
    take_reading(appending, reading(1'900, 148, 0), false);
    EXPECT_EQ(appending.most_kept, 0U);
    EXPECT_EQ(appending.most_held, 2'049U);
    EXPECT_EQ(constant_delay(reading(1'900, 148, 0), appending, false), queue_and_key(2'049));
}

}  // namespace
