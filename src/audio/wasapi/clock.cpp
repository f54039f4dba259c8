#include "audio/wasapi/clock.hpp"

#include <algorithm>

namespace {

constexpr std::int64_t NANOS_PER_UNIT = 100;  // the clock's instants and latency count 100 ns

}  // namespace

EngineTiming::EngineTiming(std::uint32_t sample_rate, std::uint64_t queued_frames)
    : sample_rate_(sample_rate), lead_(duration_of_frames(queued_frames, sample_rate)) {}

void EngineTiming::restart() {
    origin_count_ = 0;
    next_origin_ = 0;
    started_at_.reset();
}

std::optional<Instant> EngineTiming::earliest_origin() const {
    if (origin_count_ == 0) {
        return std::nullopt;
    }
    return *std::min_element(origins_.begin(),
                             origins_.begin() + static_cast<std::ptrdiff_t>(origin_count_));
}

RenderTiming EngineTiming::buffer(const EngineClockReading& clock, std::uint64_t written,
                                  std::uint64_t frames) {
    const Instant at(
        std::chrono::nanoseconds(static_cast<std::int64_t>(clock.instant_100ns) * NANOS_PER_UNIT));
    // Whole frames played; the product fits until a stream has played for years. A position
    // past what was written (the engine played silence after running dry) puts the next
    // frame at once.
    const std::uint64_t played = std::min(
        clock.frequency == 0 ? 0 : clock.position * sample_rate_ / clock.frequency, written);
    if (!started_at_) {
        started_at_ = at;
    }
    Instant origin = *started_at_ + start_lag_;
    if (played > 0) {
        origins_[next_origin_] = at - duration_of_frames(played, sample_rate_);
        next_origin_ = (next_origin_ + 1) % READINGS;
        origin_count_ = std::min(origin_count_ + 1, READINGS);
        origin = *earliest_origin();
        start_lag_ = origin - *started_at_;
        // Only a moving clock says how far ahead the queue reaches: before it moves, the
        // start's own lag is in the way once.
        lead_ = std::max(lead_, origin + duration_of_frames(written + frames, sample_rate_) - at);
    }
    const std::chrono::nanoseconds latency(std::max<std::int64_t>(clock.latency_100ns, 0) *
                                           NANOS_PER_UNIT);
    return RenderTiming{
        .first_frame_heard = origin + duration_of_frames(written, sample_rate_) + latency,
        .key_to_sound = lead_ + latency + ENGINE_KEY_MARGIN,
    };
}
