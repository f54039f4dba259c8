// An output stream on an ALSA PCM, played by an output thread of its own
// (output_thread.hpp).
#pragma once

#include <memory>

#include "audio/alsa/library.hpp"
#include "audio/audio_host.hpp"

// Opens `device` in `config` and launches its output thread, which waits for start().
Result<std::unique_ptr<OutputStream>, DeviceError> build_alsa_stream(
    const AlsaLibrary& alsa, const AudioDevice& device, const OutputConfig& config,
    std::unique_ptr<StreamFeed> feed);
