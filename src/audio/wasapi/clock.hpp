// When the frames a WASAPI stream writes are heard, from the engine's clock: the device
// position and its instant on the performance counter (IAudioClock::GetPosition), read with
// each buffer, and the stream's latency (IAudioClient::GetStreamLatency).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "mixer/render_timing.hpp"

// What reading a key's time and handing its voice to the output thread may cost, and what
// the clock's readings may wander by from one buffer to the next.
inline constexpr std::chrono::nanoseconds ENGINE_KEY_MARGIN = std::chrono::microseconds(1'000);

// One reading of the engine's clock.
struct EngineClockReading {
    std::uint64_t position = 0;       // in units of `frequency` since the stream's start
    std::uint64_t frequency = 0;      // IAudioClock::GetFrequency's (bytes a second in shared mode)
    std::uint64_t instant_100ns = 0;  // the performance counter at the position, in 100 ns
    std::int64_t latency_100ns = 0;   // the stream's latency; below 0 counts as 0
};

// The timing of each buffer a stream writes.
//
// A reading says the frame at the position is played at its instant, so stream frame f at
// the instant plus (f - position) frames, plus the stream's latency. Where the position is
// the engine's own (Wine's runs at what was written less the padding), the latency is what
// lies between the engine and the speaker; where it is the frame at the speaker already (as
// Windows documents it), the latency is counted once too often, which dates every frame
// later by that much; D has it too, so the delay heard is the same either way.
//
// A reading can only be late, never early: the thread reads the clock some time after the
// engine's signal, and a position that moves a period at a time (Wine's) is a period old
// just before it moves. So the stream's frame 0 is taken to be played at the earliest such
// instant of the last readings, which a device whose clock drifts from the counter or whose
// sound really comes later still moves within a fraction of a second. Until the position
// first moves after a start, frames are dated from the start's reading plus the time the
// last start took to get moving.
//
// The delay D: shared mode cannot take back what it was given, so a voice starts no earlier
// than the first frame not yet written. Right after a top-up that frame lies the queue the
// stream keeps ahead of the clock (its queued periods, the period it tops up each wakeup among
// them); on a device whose position trails what the engine has taken it lies further, and
// the furthest seen counts. D is that, the latency and the margin, so that a key struck
// right after a top-up is due no earlier than the next top-up's first frame.
class EngineTiming {
  public:
    // `queued_frames`: what the stream keeps queued after each top-up.
    EngineTiming(std::uint32_t sample_rate, std::uint64_t queued_frames);

    // The timing of a buffer of `frames` frames whose first is stream frame `written`, the
    // frames written since the stream's start.
    RenderTiming buffer(const EngineClockReading& clock, std::uint64_t written,
                        std::uint64_t frames);

    // The stream was reset: its position starts again from 0.
    void restart();

  private:
    // Readings whose earliest instant dates frame 0: about half a second at a 10 ms period.
    static constexpr std::size_t READINGS = 64;

    std::optional<Instant> earliest_origin() const;

    std::uint32_t sample_rate_;
    std::chrono::nanoseconds lead_;  // the furthest the queue's end has been from a reading
    std::array<Instant, READINGS> origins_{};  // when frame 0 is played, by recent readings
    std::size_t origin_count_ = 0;
    std::size_t next_origin_ = 0;
    std::optional<Instant> started_at_;      // the first reading since the start
    std::chrono::nanoseconds start_lag_{0};  // from that reading to frame 0's instant, last time
};
