// AudioHost: what the program needs of the system's audio layer, and nothing more. One
// implementation per audio system (PulseAudio and ALSA on Linux, WASAPI on Windows); the
// platform's make_platform_audio_host() picks one; tests use a simulated host.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/stream_feed.hpp"
#include "base/result.hpp"
#include "mixer/sample_encoding.hpp"

enum class DeviceErrorKind : std::uint8_t {
    DeviceNotAvailable,
    StreamTypeNotSupported,
    StreamConfigNotSupported,
    InvalidArgument,
    StreamIdOverflow,
    BackendSpecific,
};

// A failure reported by the device layer.
struct DeviceError {
    DeviceErrorKind kind = DeviceErrorKind::BackendSpecific;
    std::string description;  // BackendSpecific only: the system's or the host's own text

    // The device is missing, was unplugged, or its server has gone.
    static DeviceError not_available() { return {DeviceErrorKind::DeviceNotAvailable, {}}; }
    static DeviceError backend(std::string description) {
        return {DeviceErrorKind::BackendSpecific, std::move(description)};
    }

    // For diagnostics, named text() as every error's is: the kind's name; BackendSpecific
    // adds its description as an escaped, quoted string: BackendSpecific("no \"sink\"\n").
    std::string text() const;
    // For people: a sentence, used in the device-list and stream-fault lines.
    std::string sentence() const;

    friend bool operator==(const DeviceError&, const DeviceError&) = default;
};

// `text` in double quotes, with quotes and backslashes escaped and control characters
// written as \n, \r, \t, \0 or \u{hex}.
std::string quote_escaped(std::string_view text);

// A device as its host names it (a sink name, an endpoint id); opaque to everyone else.
struct AudioDevice {
    std::string id;
    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

struct DeviceDescription {
    std::optional<std::string> adapter_name;  // the sound card's name, when the system has one
};

// A device's own format. `encoding` is empty when the device's sample type is none of
// the ones the mixer can write.
struct DeviceFormat {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::optional<SampleEncoding> encoding;
    friend bool operator==(const DeviceFormat&, const DeviceFormat&) = default;
};

// The sample encodings best first: float, then the widest integers, signed before unsigned.
// Every other encoding comes after these.
inline constexpr std::array<SampleEncoding, 7> PREFERRED_ENCODINGS = {
    SampleEncoding::F32, SampleEncoding::I32, SampleEncoding::U32, SampleEncoding::I24,
    SampleEncoding::U24, SampleEncoding::I16, SampleEncoding::U16,
};

// The channel counts offered by a system that converts any stream to its device: the
// device's own, then stereo and mono.
std::vector<std::uint16_t> converted_channel_counts(std::uint16_t device_channels);

// A family of formats a device accepts: one channel count and encoding, a span of rates.
struct FormatRange {
    std::uint16_t channels = 0;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    std::optional<SampleEncoding> encoding;
    friend bool operator==(const FormatRange&, const FormatRange&) = default;
};

// How long a stream plays silence before it rests (stream_rest.hpp says how it rests).
inline constexpr std::chrono::milliseconds REST_AFTER{10'000};

struct OutputConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::optional<std::uint32_t> buffer_frames;  // empty: the device's default buffer size
    SampleEncoding encoding = SampleEncoding::F32;
    // The program always uses REST_AFTER; a test's host may shorten it.
    std::chrono::milliseconds rest_after = REST_AFTER;
    friend bool operator==(const OutputConfig&, const OutputConfig&) = default;
};

// The buffer length asked of the device, in 100 ns units; 0 leaves it to the device.
std::uint64_t requested_buffer_duration_100ns(const OutputConfig& config);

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
