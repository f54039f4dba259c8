// AudioHost and OutputStream: what the program needs of the system's audio layer, and
// nothing more. One implementation per audio system, each in a folder of its own (PipeWire,
// PulseAudio and ALSA on Linux, WASAPI on Windows); the platform's make_platform_audio_host()
// picks one; tests use a simulated host.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/device_error.hpp"
#include "audio/device_format.hpp"
#include "audio/stream_feed.hpp"
#include "base/result.hpp"

// A device as its host names it (a sink name, an endpoint id); opaque to everyone else.
struct AudioDevice {
    std::string id;
    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

struct DeviceDescription {
    std::optional<std::string> adapter_name;  // the sound card's name, when the system has one
};

// A built output stream. Its output thread exists from the build on and belongs to it, and
// so does its feed (stream_feed.hpp says what the stream may ask of it, and on which
// thread). After a fault the stream tells its feed once, destroys it and never renders
// again. A stream may outlive the host that built it. A stream whose feed has been silent
// for its config's pause rests (stream_rest.hpp): it stays open and asks for no sound until
// the next voice_waiting(); a fault while it rests is told as any other.
class OutputStream {
  public:
    OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    virtual ~OutputStream() = default;  // implementations stop first

    virtual Result<void, DeviceError> start() = 0;
    // Ends playback and waits until the output thread has ended; the feed is gone when it
    // returns. Safe to call more than once and after a fault.
    virtual void stop() = 0;
    // A voice is waiting to start. A resting stream wakes. A stream that can replace sound
    // it has already written places it there, at its due frame, as soon as it can, without
    // waiting for the device to ask for more; any other stream lets a render start it. This
    // default does neither, for a stream that never rests. Called on the main thread, after
    // the voice was added; never waits for the output thread (at most a signal to it).
    virtual void voice_waiting() {}
};

class AudioHost {
  public:
    AudioHost() = default;
    AudioHost(const AudioHost&) = delete;
    AudioHost& operator=(const AudioHost&) = delete;
    virtual ~AudioHost() = default;

    // The system's default output device, or nothing when there is none.
    virtual std::optional<AudioDevice> default_output_device() = 0;
    // Every active output device, in the system's own order.
    virtual Result<std::vector<AudioDevice>, DeviceError> output_devices() = 0;
    virtual Result<DeviceDescription, DeviceError> describe(const AudioDevice& device) = 0;
    virtual Result<DeviceFormat, DeviceError> default_format(const AudioDevice& device) = 0;
    virtual Result<std::vector<FormatRange>, DeviceError> supported_formats(
        const AudioDevice& device) = 0;
    // A stopped stream on `device`, fed by `feed`; start() sets it playing. A build that
    // fails destroys the feed before it returns.
    virtual Result<std::unique_ptr<OutputStream>, DeviceError> build_stream(
        const AudioDevice& device, const OutputConfig& config,
        std::unique_ptr<StreamFeed> feed) = 0;
};

// The host of the platform this program was built for (defined in the platform's file).
std::unique_ptr<AudioHost> make_platform_audio_host();
