// Test-only program: the interactive run as the program runs it (its terminal, its keys, its
// default audio output), but the audio output calls fatal() on its output thread as soon as
// it carries sound. Struck once, the pad meets a fatal fault on the audio output thread while
// it is shown.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/interactive_run.hpp"
#include "base/fatal.hpp"
#include "base/standard_streams.hpp"

namespace {

void fatal_at_sound(std::span<const std::byte> samples) {
    if (std::any_of(samples.begin(), samples.end(),
                    [](std::byte sample) { return sample != std::byte{0}; })) {
        fatal("the test's audio output carries its first sound");
    }
}

// The platform's own host, whose streams die of fatal() at the first sound they render.
class FatalAtTheFirstSound final : public AudioHost {
  public:
    std::optional<AudioDevice> default_output_device() override {
        return host_->default_output_device();
    }
    Result<std::vector<AudioDevice>, DeviceError> output_devices() override {
        return host_->output_devices();
    }
    Result<DeviceDescription, DeviceError> describe(const AudioDevice& device) override {
        return host_->describe(device);
    }
    Result<DeviceFormat, DeviceError> default_format(const AudioDevice& device) override {
        return host_->default_format(device);
    }
    Result<std::vector<FormatRange>, DeviceError> supported_formats(
        const AudioDevice& device) override {
        return host_->supported_formats(device);
    }
    // Silence is all zero bytes in the float and signed encodings a sound server plays;
    // the first sound comes from a render or from a voice placed into sound written before.
    Result<std::unique_ptr<OutputStream>, DeviceError> build_stream(
        const AudioDevice& device, const OutputConfig& config, StreamCallbacks callbacks) override {
        callbacks.render = [render = std::move(callbacks.render)](std::span<std::byte> buffer) {
            render(buffer);
            fatal_at_sound(buffer);
        };
        if (callbacks.place) {
            callbacks.place = [place = std::move(callbacks.place)](std::span<std::byte> recent) {
                const bool placed = place(recent);
                fatal_at_sound(recent);
                return placed;
            };
        }
        return host_->build_stream(device, config, std::move(callbacks));
    }

  private:
    std::unique_ptr<AudioHost> host_ = make_platform_audio_host();
};

}  // namespace

int main() {
    prepare_standard_streams();
    const SoundBank bank = SoundBank::load();
    FatalAtTheFirstSound host;
    const auto run = run_interactive(
        bank, [&host] { return AudioOutput::open_default(host, standard_error_lines()); });
    if (!run) {
        std::fprintf(stderr, "Error: %s\n", run.error().text().c_str());
        return 1;
    }
    return 0;
}
