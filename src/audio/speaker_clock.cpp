/*
 * Reckons the speaker's frame from a server's answer, dated by AnswerClock.
 */
#include "audio/speaker_clock.hpp"

#include <algorithm>

std::uint64_t frame_heard_at(const SpeakerAnswer& answer, Instant now, std::uint32_t rate) {
    const std::uint64_t heard = answer.taken - std::min(answer.sink_holds, answer.taken);
    if (!answer.playing) {
        return heard;
    }
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - answer.answered);
    // A `now` before the answer counts as 0, since a negative value would wrap. At 48000 Hz, 10000
    // us adds 480 frames.
    const auto usec = static_cast<std::uint64_t>(std::max<std::int64_t>(since.count(), 0));
    return heard + usec * rate / 1'000'000;
}

Instant AnswerClock::steady_of(WallTime stamp) {
    if (stamp_ != stamp) {
        steady_ = clocks_.steady() -
                  std::chrono::duration_cast<Instant::duration>(clocks_.wall() - stamp);
        stamp_ = stamp;
    }
    return steady_;
}
