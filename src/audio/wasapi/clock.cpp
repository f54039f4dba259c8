#include "audio/wasapi/clock.hpp"

#include <algorithm>

namespace {

constexpr std::int64_t NANOS_PER_UNIT = 100;  // the clock's instants and latency count 100 ns

}  // namespace

EngineTiming::EngineTiming(std::uint32_t sample_rate, std::uint64_t queued_frames)
    : sample_rate_(sample_rate), deepest_(queued_frames) {}

RenderTiming EngineTiming::buffer(const EngineClockReading& clock, std::uint64_t written,
                                  std::uint64_t frames) {
    // Whole frames played; the product fits until a stream has played for years.
    const std::uint64_t played =
        clock.frequency == 0 ? 0 : clock.position * sample_rate_ / clock.frequency;
    // A position past what was written (the engine played silence after running dry) puts
    // the next frame at once.
    const std::uint64_t ahead = written - std::min(played, written);
    deepest_ = std::max(deepest_, ahead + frames);
    const std::chrono::nanoseconds latency(std::max<std::int64_t>(clock.latency_100ns, 0) *
                                           NANOS_PER_UNIT);
    const Instant at(std::chrono::nanoseconds(static_cast<std::int64_t>(clock.instant_100ns) *
                                              NANOS_PER_UNIT));
    return RenderTiming{
        .first_frame_heard = at + duration_of_frames(ahead, sample_rate_) + latency,
        .key_to_sound = duration_of_frames(deepest_, sample_rate_) + latency + ENGINE_KEY_MARGIN,
    };
}
