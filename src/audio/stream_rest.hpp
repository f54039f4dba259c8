// Resting: a stream whose feed has played nothing but silence for its config's pause stops
// asking its system for sound (each host the way its system does it) while the output stays
// open, and the next voice wakes it. This is the decision every host makes the same way, on
// the one thread that controls its stream: the output thread itself, or a loop thread of the
// host's that also hears the main thread's voice_waiting().
//
// The race it settles: a voice added just as the stream rests. The mixer counts a voice
// before it hands it over, and voice_waiting() comes after the handing over, so a controller
// that rests the stream and then looks at the feed once more either sees the voice there
// (and wakes at once) or gets the voice_waiting() after it has rested (and wakes then).
// A host that drains pending wake signals when it rests drains them before that look.
#pragma once

#include <chrono>
#include <cstdint>

#include "audio/device_format.hpp"
#include "audio/stream_feed.hpp"

class StreamRest {
  public:
    explicit StreamRest(const OutputConfig& config);

    bool resting() const { return resting_; }
    // Playing: true once `feed` has been silent for the whole pause: rest now.
    bool due(const StreamFeed& feed) const;
    // Playing: how much longer `feed` must stay silent before due(); zero when due.
    std::chrono::nanoseconds time_to_rest(const StreamFeed& feed) const;
    // Right after the host has rested its stream: true when it stays resting; false when a
    // voice came meanwhile, so that the host wakes the stream again at once.
    bool keep_resting(const StreamFeed& feed);
    // A voice is waiting (voice_waiting(), or a pending wake signal): true when the stream
    // rests, and the host wakes it now; it counts as playing from here.
    bool wake();

  private:
    bool silent_long_enough(const StreamFeed& feed) const;

    std::uint64_t pause_frames_;
    std::uint32_t sample_rate_;
    bool resting_ = false;
};
