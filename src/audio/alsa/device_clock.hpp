// Where an ALSA device is, by its own figures, and what that makes of a hit's delay: pure
// reckonings, one status in and figures out.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/instant.hpp"

// One reading of the device: its status, and how much of the queue it lets be taken back.
struct DeviceReading {
    Instant at;                    // when the device was where the figures say
    std::uint64_t delay = 0;       // frames until the frame written next is heard
    std::uint64_t avail = 0;       // room in the buffer
    std::uint64_t rewindable = 0;  // of what is queued, what may still be taken back
};

// A stream's figures: its rate, its buffer, the safeguard a rewrite keeps from the hardware
// pointer, and the most the device has been seen to keep that it cannot give back and to
// hold in all (its queue's depth, with whatever it holds beyond the buffer).
struct ClockRule {
    std::uint32_t sample_rate = 1;
    std::uint64_t buffer_frames = 1;
    std::uint64_t guard_frames = 0;
    std::uint64_t most_kept = 0;
    std::uint64_t most_held = 0;
};

// From a key to the output thread's hold of its voice: the voice handed over, the wake and
// the status call, with room for a thread held up a little.
inline constexpr std::chrono::microseconds KEY_ALLOWANCE{1'000};
// What a rewrite keeps from the hardware pointer: the frames the device may take before the
// rewrite arrives, as a sound server's own ALSA sink keeps them.
inline constexpr std::chrono::microseconds REWIND_GUARD{1'330};

// The safeguard in frames: a device that moves its pointer in whole periods (a batch device,
// USB for one) may take a whole period at once.
std::uint64_t guard_frames(std::uint32_t sample_rate, std::uint64_t period_frames, bool batch);

// When the frame `back` frames before the one written next is heard.
Instant heard_at(const DeviceReading& reading, std::uint64_t back, std::uint32_t sample_rate);

// What the device holds and will not give back: frames it has taken ahead of the one playing
// (a whole step on a device that moves by steps), a codec's own delay.
std::uint64_t frames_kept(const DeviceReading& reading);
// The rule with this reading's figures in it; what the device keeps counts only where it
// rewinds (elsewhere it keeps its whole queue).
void take_reading(ClockRule& rule, const DeviceReading& reading, bool rewinds);

// How many frames a rewrite takes back: all the device lets go of but the safeguard; 0 when
// that leaves nothing.
std::uint64_t frames_to_rewind(const DeviceReading& reading, const ClockRule& rule);

// The constant delay from a key to its sound, from the most the device has shown, so that it
// does not swing with the pointer's steps or the rounding of its figures. Rewriting the
// queue: what the device keeps, the safeguard and the key's allowance. Appending: the whole
// queue, its depth as the device counts it (never less than the buffer), as a hit waits
// behind everything the device holds when its key comes, and the allowance, as a render may
// start while the voice is on its way.
std::chrono::nanoseconds constant_delay(const DeviceReading& reading, const ClockRule& rule,
                                        bool rewriting);
