// When the frames a WASAPI stream writes are heard, from the engine's clock: the device
// position and its instant on the performance counter (IAudioClock::GetPosition), read with
// each buffer, and the stream's latency (IAudioClient::GetStreamLatency).
#pragma once

#include <chrono>
#include <cstdint>

#include "mixer/render_timing.hpp"

// What reading a key's time and handing its voice to the output thread may cost, and the
// output thread's lateness in reading the clock after the engine's signal: a clock read late
// dates the position too late by as much (under Wine the position moves a period at a time,
// at the signal).
inline constexpr std::chrono::nanoseconds ENGINE_KEY_MARGIN = std::chrono::microseconds(1'000);

// One reading of the engine's clock.
struct EngineClockReading {
    std::uint64_t position = 0;       // in units of `frequency` since the stream's start
    std::uint64_t frequency = 0;      // IAudioClock::GetFrequency's (bytes a second in shared mode)
    std::uint64_t instant_100ns = 0;  // the performance counter at the position, in 100 ns
    std::int64_t latency_100ns = 0;   // the stream's latency; below 0 counts as 0
};

// The timing of each buffer a stream writes. The frame at the position is the one the
// engine plays at the reading's instant; a frame `n` frames beyond it is heard n frames
// later, plus the stream's latency: where the position is the engine's own (Wine's, which
// runs `written - padding`), the latency is what lies between the engine and the speaker;
// where it is the frame at the speaker already (as Windows documents it), the latency is
// counted once too often, which makes every frame's instant later by the same amount: every
// hit still comes at one delay, that much earlier.
//
// The delay D: shared mode cannot take back what it was given, so a voice can start no
// earlier than the first frame not yet written. Right after a top-up that frame lies the
// queue the stream keeps (its queued periods, the period it tops up each wakeup among them)
// ahead of the position; on a device whose position trails what the engine has taken it lies
// further, and the furthest seen counts. D is that, the latency and the key's margin, so a
// key struck right after a top-up is due no earlier than the next top-up's first frame.
class EngineTiming {
  public:
    // `queued_frames`: what the stream keeps queued after each top-up.
    EngineTiming(std::uint32_t sample_rate, std::uint64_t queued_frames);

    // The timing of a buffer of `frames` frames whose first is stream frame `written` (the
    // frames written since the stream started or was last reset, when its position
    // restarts from 0).
    RenderTiming buffer(const EngineClockReading& clock, std::uint64_t written,
                        std::uint64_t frames);

  private:
    std::uint32_t sample_rate_;
    std::uint64_t deepest_;  // the most frames seen between the position and the queue's end
};
