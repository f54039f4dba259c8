#include "audio/alsa/device_clock.hpp"

#include <algorithm>

#include "mixer/render_timing.hpp"

std::uint64_t guard_frames(std::uint32_t sample_rate, std::uint64_t period_frames, bool batch) {
    const auto frames = static_cast<std::uint64_t>(REWIND_GUARD.count()) * sample_rate / 1'000'000;
    return batch ? std::max(frames, period_frames) : frames;
}

Instant heard_at(const DeviceReading& reading, std::uint64_t back, std::uint32_t sample_rate) {
    if (back >= reading.delay) {
        return reading.at - duration_of_frames(back - reading.delay, sample_rate);
    }
    return reading.at + duration_of_frames(reading.delay - back, sample_rate);
}

std::uint64_t frames_kept(const DeviceReading& reading) {
    return reading.delay > reading.rewindable ? reading.delay - reading.rewindable : 0;
}

void take_reading(ClockRule& rule, const DeviceReading& reading, bool rewinds) {
    if (rewinds) {
        // A few frames (a delay rounded to the frame, a codec's own) are taken as they are;
        // more, a pointer's step, to the quarter millisecond above: the readings see a step
        // at a few of its phases only, and the delay then does not creep up hit by hit.
        const std::uint64_t grid = std::max<std::uint64_t>(rule.sample_rate / 4'000, 1);
        const std::uint64_t kept = frames_kept(reading);
        rule.most_kept =
            std::max(rule.most_kept, kept < grid ? kept : (kept + grid - 1) / grid * grid);
    }
    rule.most_held = std::max(rule.most_held, reading.delay + reading.avail);
}

std::uint64_t frames_to_rewind(const DeviceReading& reading, const ClockRule& rule) {
    return reading.rewindable > rule.guard_frames ? reading.rewindable - rule.guard_frames : 0;
}

std::chrono::nanoseconds constant_delay(const DeviceReading& reading, const ClockRule& rule,
                                        bool rewriting) {
    if (rewriting) {
        const std::uint64_t kept = std::max(rule.most_kept, frames_kept(reading));
        return duration_of_frames(kept + rule.guard_frames, rule.sample_rate) + KEY_ALLOWANCE;
    }
    return duration_of_frames(
               std::max({rule.buffer_frames, rule.most_held, reading.delay + reading.avail}),
               rule.sample_rate) +
           KEY_ALLOWANCE;
}
