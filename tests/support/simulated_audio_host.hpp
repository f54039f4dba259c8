// A scripted device layer: devices, formats, ranges and failures at any step, a log of
// every call made to it, and streams whose output thread is whoever calls render().
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_host.hpp"
#include "audio/stream_rest.hpp"

struct SimulatedDevice {
    std::string id;
    std::optional<std::string> adapter_name = "Simulated Sound Card";
    std::optional<DeviceError> describe_error;
    DeviceFormat format{2, 48'000, SampleEncoding::F32};
    std::optional<DeviceError> format_error;
    std::vector<FormatRange> ranges;
    std::optional<DeviceError> ranges_error;
    // Decides whether a build succeeds; empty accepts every config.
    std::function<std::optional<DeviceError>(const OutputConfig&)> build_error;
    std::optional<DeviceError> start_error;
    // A device whose streams can rewrite what they queued: each asks its feed to keep this
    // many frames. Empty: the streams never place, as most devices.
    std::optional<std::size_t> history_frames;
};

// One built stream as the test sees it. Thread-safe: render(), place() and fault() may run
// on a thread of the test's own, standing in for the output thread, which also controls
// the stream's rest: after a render that brings the feed's silence to the config's pause the
// stream rests ("rest <id>" in the host's calls) and asks for nothing more until the main
// thread's voice_waiting() wakes it ("wake <id>"), as a host's loop would on that signal.
class SimulatedStream {
  public:
    using Log = std::function<void(std::string)>;

    SimulatedStream(std::string device_id, OutputConfig config, std::unique_ptr<StreamFeed> feed,
                    std::optional<std::size_t> history_frames, Log log);

    const std::string& device_id() const { return device_id_; }
    const OutputConfig& config() const { return config_; }

    // Asks for `frames` frames, as the device would, with the timing a host that can tell
    // gives; empty once the stream renders no more (after a fault or a stop); no frames at
    // all while it rests, as a resting device asks for none.
    std::optional<std::vector<std::byte>> render(std::size_t frames,
                                                 std::optional<RenderTiming> timing = {});
    std::optional<std::vector<float>> render_f32(std::size_t frames,
                                                 std::optional<RenderTiming> timing = {});
    // Places the waiting voices as a stream that can replace what it queued does: offers the
    // last `frames` frames rendered, the first of them heard as `timing` says. True when
    // the feed rewrote them; false on a device whose streams never place, or when no voice
    // was due there.
    bool place(std::size_t frames, const RenderTiming& timing);
    // Everything rendered so far, with the rewrites, in the config's encoding.
    std::vector<std::byte> written() const;
    std::vector<float> written_f32() const;
    // How often the main thread said a voice was waiting.
    int voices_waiting() const;
    // Reports a playback fault: the feed is told once, then let go.
    void fault(const DeviceError& error);

    bool started() const;
    bool stopped() const;
    bool feed_alive() const;
    bool resting() const;

    // Moments of the rest for a test to act in, on the rendering thread, without the
    // stream's lock: after a render has filled its buffer and before the stream looks at
    // the feed's silence; and once the stream has rested, before it looks again.
    std::function<void()> before_rest_check;
    std::function<void()> as_it_rests;

    // Called by the stream handle.
    void start();
    void stop();
    void voice_waiting();

  private:
    void rest();

    mutable std::mutex mutex_;
    std::string device_id_;
    OutputConfig config_;
    Log log_;
    StreamRest rest_;
    std::unique_ptr<StreamFeed> feed_;
    bool placing_ = false;
    std::vector<std::byte> written_;
    int voices_waiting_ = 0;
    bool started_ = false;
    bool stopped_ = false;
    bool faulted_ = false;
};

class SimulatedAudioHost final : public AudioHost {
  public:
    std::vector<SimulatedDevice> devices;
    std::optional<std::string> default_id;  // empty: the system has no default device
    std::optional<DeviceError> list_error;

    // Every call, in order, e.g. "default", "list", "describe b", "format b", "ranges b",
    // "build b 2ch 48000Hz F32 2048", "build b 1ch 44100Hz I16 default", "start b", "stop b".
    std::vector<std::string> calls() const;
    // Every stream built, in order, including those whose start failed.
    std::vector<std::shared_ptr<SimulatedStream>> streams() const;
    std::shared_ptr<SimulatedStream> last_stream() const;

    std::optional<AudioDevice> default_output_device() override;
    Result<std::vector<AudioDevice>, DeviceError> output_devices() override;
    Result<DeviceDescription, DeviceError> describe(const AudioDevice& device) override;
    Result<DeviceFormat, DeviceError> default_format(const AudioDevice& device) override;
    Result<std::vector<FormatRange>, DeviceError> supported_formats(
        const AudioDevice& device) override;
    Result<std::unique_ptr<OutputStream>, DeviceError> build_stream(
        const AudioDevice& device, const OutputConfig& config,
        std::unique_ptr<StreamFeed> feed) override;

  private:
    const SimulatedDevice* find(const AudioDevice& device) const;
    void log(std::string call) const;

    struct CallLog {
        std::mutex mutex;
        std::vector<std::string> calls;
    };

    mutable std::mutex mutex_;
    std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();  // shared with the streams
    std::vector<std::shared_ptr<SimulatedStream>> streams_;
};

std::string describe_config(const OutputConfig& config);
std::string encoding_name(SampleEncoding encoding);
