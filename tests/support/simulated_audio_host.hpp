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
#include "audio/hit_placement.hpp"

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
};

// One built stream as the test sees it. Thread-safe: render(), place() and fault() may run
// on a thread of the test's own, standing in for the output thread.
class SimulatedStream {
  public:
    SimulatedStream(std::string device_id, OutputConfig config, StreamCallbacks callbacks);

    const std::string& device_id() const { return device_id_; }
    const OutputConfig& config() const { return config_; }

    // Asks for `frames` frames, as the device would; empty once the stream renders no
    // more (after a fault or a stop).
    std::optional<std::vector<std::byte>> render(std::size_t frames);
    std::optional<std::vector<float>> render_f32(std::size_t frames);
    // Places the waiting voices as a stream that can replace what it queued does, with the
    // device at `taken` and the speaker at `playing` (frames from the start): rewrites the
    // frames frames_to_rewrite picks at the end of everything rendered. Returns how many it
    // rewrote; 0 when none (the queue is too short, or no voice waits).
    std::size_t place(std::uint64_t taken, std::uint64_t playing, const PlacementRule& rule);
    // Everything rendered so far, with the rewrites, in the config's encoding.
    std::vector<std::byte> written() const;
    std::vector<float> written_f32() const;
    // How often the main thread said a voice was waiting.
    int voices_waiting() const;
    // Reports a playback fault: the error callback once, then the render callback is let go.
    void fault(const DeviceError& error);

    bool started() const;
    bool stopped() const;
    bool render_callback_alive() const;

    // Called by the stream handle.
    void start();
    void stop();
    void voice_waiting();

  private:
    mutable std::mutex mutex_;
    std::string device_id_;
    OutputConfig config_;
    RenderCallback render_;
    PlaceCallback place_;
    StreamErrorCallback on_error_;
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
        const AudioDevice& device, const OutputConfig& config, StreamCallbacks callbacks) override;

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
