// An output stream on a PulseAudio server, built by the PulseAudio host on one of its sinks.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

#include "audio/audio_host.hpp"
#include "audio/pulse/library.hpp"
#include "base/result.hpp"

// A stopped stream on `device` (a sink's name, or DEFAULT_SINK to follow the user's default
// output), fed by `feed`; start() sets it playing. `sink_map` is the sink's channel map.
// Hits start at their due frames in the queue, timed by the server's clock, where the server
// grants the buffer asked for and a frame's size is a power of two; elsewhere at the next
// request.
Result<std::unique_ptr<OutputStream>, DeviceError> build_pulse_stream(
    const PulseLibrary& pulse, const AudioDevice& device, const OutputConfig& config,
    const pa_channel_map& sink_map, std::unique_ptr<StreamFeed> feed);
