// Where a sound server's speaker is now, from the server's last answer about it. The server
// stamps its answers on the wall clock, which can step (NTP at boot or after a suspend, a
// user setting the time); placement reckons on the steady clock, which does not. So an
// answer's stamp is moved onto the steady clock once, as it arrives, and everything after is
// reckoned from that: a step of the wall clock between an answer and a hit moves nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/instant.hpp"

using WallTime = std::chrono::system_clock::time_point;

// What a server answered about its speaker, in frames from the stream's start.
struct SpeakerAnswer {
    std::uint64_t taken = 0;       // what the server had taken from the queue for its sink
    std::uint64_t sink_holds = 0;  // of that, what the sink had not played yet
    bool playing = false;          // the stream was playing: the speaker has moved on since
    Instant answered{};            // when those figures held, on the steady clock
};

// The frame the speaker plays at `now`, at `rate` frames a second: what the server had taken,
// less what its sink held (never more than it had taken), and what has played since the
// answer, in whole microseconds. A stream that was not playing stays where it was.
std::uint64_t frame_heard_at(const SpeakerAnswer& answer, Instant now, std::uint32_t rate);

// The two clocks an answer's stamp is read against; tests put their own in place.
struct AnswerClocks {
    WallTime (*wall)() = [] { return std::chrono::system_clock::now(); };
    Instant (*steady)() = [] { return std::chrono::steady_clock::now(); };
};

// Moves answers' wall-clock stamps onto the steady clock: a stamp is converted the first
// time it is seen (as its answer arrives), by the two clocks' readings then, and the same
// instant is returned for it ever after.
class AnswerClock {
  public:
    explicit AnswerClock(AnswerClocks clocks = {}) : clocks_(clocks) {}

    Instant steady_of(WallTime stamp);

  private:
    AnswerClocks clocks_;
    std::optional<WallTime> stamp_;  // the last stamp converted ...
    Instant steady_{};               // ... and its instant on the steady clock
};
