// The PulseAudio stream's rest. Once the feed has been silent for the pause, the stream is
// corked: the server asks for nothing more, and lets its sink suspend once no other stream
// plays. Its queue stays, silence all of it, until the next voice, which flushes that
// silence (where the stream knows where its reading stopped) so that the hit is the first
// thing the sink takes once it is uncorked.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio/device_format.hpp"
#include "audio/pulse/library.hpp"
#include "audio/pulse/timing.hpp"
#include "audio/stream_feed.hpp"
#include "audio/stream_rest.hpp"

// On the stream's loop thread, with its lock held.
class PulseRest {
  public:
    PulseRest(const PulseLibrary& pulse, const OutputConfig& config, std::size_t frame_bytes,
              AnswerClock& clock)
        : pulse_(pulse),
          rest_(config),
          frame_bytes_(frame_bytes),
          rested_timing_(pulse, clock, on_rested_timing, this) {}

    // After a write: corks the stream once `feed` has been silent for the pause. Wakes that
    // came before the cork came with voices the feed counts, so a second look at the feed
    // catches those.
    void rest_if_silent(pa_stream* stream, const StreamFeed& feed);
    // A voice is waiting: true when the stream rests, and is to be woken now (wake()).
    bool voice_waiting() { return rest_.wake(); }
    // Wakes the resting stream. The silence still queued is flushed where the stream knows
    // where its reading stopped, and `written_frames` set to the queue's new end: the server
    // then asks for a whole queue, written from the hit on. Without that knowledge (a wake
    // right after the rest) the hit waits behind the queue.
    void wake(pa_stream* stream, std::uint64_t& written_frames);
    // The stream stops: no answer may come into it.
    void stop() { rested_timing_.cancel(); }

  private:
    void set_corked(pa_stream* stream, bool corked, pa_stream_success_cb_t done);
    static void on_rested(pa_stream* stream, int success, void* userdata);
    static void on_rested_timing(void* owner, pa_stream* stream, bool success);

    const PulseLibrary& pulse_;
    StreamRest rest_;
    std::size_t frame_bytes_;
    TimingQuestion rested_timing_;               // where reading stopped, once corked
    std::optional<std::uint64_t> rested_taken_;  // ... and the answer, in frames
};
