// A stream that follows the default output is moved off a sink that goes away, but once the
// last sink has gone PipeWire leaves it connected to nothing, silent, and PulseAudio ends it:
// either way the device has gone. The watch counts the sinks after each removal. A stream
// kept on its sink loses it with the sink: PulseAudio and WirePlumber 0.4 end such a stream,
// WirePlumber 0.5 leaves it connected to nothing; the watch tells of that sink's removal.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio/pulse/library.hpp"

// On the stream's loop thread, with its lock held. `gone` runs there with `owner` once a
// removal has left no sink, or has removed the sink the stream is kept on.
class SinkWatch {
  public:
    using Gone = void (*)(void* owner);

    SinkWatch(const PulseLibrary& pulse, Gone gone, void* owner)
        : pulse_(pulse), gone_(gone), owner_(owner) {}

    void start(pa_context* context);
    void stop(pa_context* context);
    // The stream stays on the sink of `index`.
    void keep_to(std::uint32_t index) { kept_sink_ = index; }

  private:
    static void on_server_event(pa_context* context, pa_subscription_event_type_t event,
                                std::uint32_t index, void* userdata);
    static void on_sink_listed(pa_context* context, const pa_sink_info* info, int end,
                               void* userdata);

    const PulseLibrary& pulse_;
    Gone gone_;
    void* owner_;
    std::size_t sinks_listed_ = 0;  // listings never interleave, so one count serves them all
    std::optional<std::uint32_t> kept_sink_;
};
