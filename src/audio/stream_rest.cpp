/*
 * Decides when a stream rests by comparing the feed's silent frames with the pause. After due(),
 * the host rests its stream and calls keep_resting(), which looks again and sets the flag; wake()
 * clears it.
 */
#include "audio/stream_rest.hpp"

#include <algorithm>

#include "mixer/render_timing.hpp"

// A 2000 ms pause at 48000 Hz is 96000 frames. At least 1, because with 0 a sounding feed would
// pass as silent.
StreamRest::StreamRest(const OutputConfig& config)
    : pause_frames_(std::max<std::uint64_t>(
          static_cast<std::uint64_t>(config.rest_after.count()) * config.sample_rate / 1'000, 1)),
      sample_rate_(std::max<std::uint32_t>(config.sample_rate, 1)) {}

bool StreamRest::silent_long_enough(const StreamFeed& feed) const {
    return feed.silent_frames() >= pause_frames_;
}

bool StreamRest::due(const StreamFeed& feed) const {
    return !resting_ && silent_long_enough(feed);
}

std::chrono::nanoseconds StreamRest::time_to_rest(const StreamFeed& feed) const {
    const std::uint64_t silent = feed.silent_frames();
    const std::uint64_t left = silent < pause_frames_ ? pause_frames_ - silent : 0;
    return duration_of_frames(left, sample_rate_);
}

bool StreamRest::keep_resting(const StreamFeed& feed) {
    resting_ = silent_long_enough(feed);
    return resting_;
}

bool StreamRest::wake() {
    const bool was_resting = resting_;
    resting_ = false;
    return was_resting;
}
