// The Windows device layer until the WASAPI host is written: a system without output
// devices, so opening the audio output fails with NoDevice and nothing else happens.
#include "sound/audio_host.hpp"

namespace {

class NoAudioHost final : public AudioHost {
  public:
    std::optional<AudioDevice> default_output_device() override { return std::nullopt; }
    Result<std::vector<AudioDevice>, DeviceError> output_devices() override {
        return std::vector<AudioDevice>{};
    }
    Result<DeviceDescription, DeviceError> describe(const AudioDevice& /*device*/) override {
        return fail(DeviceError{DeviceErrorKind::DeviceNotAvailable, {}});
    }
    Result<DeviceFormat, DeviceError> default_format(const AudioDevice& /*device*/) override {
        return fail(DeviceError{DeviceErrorKind::DeviceNotAvailable, {}});
    }
    Result<std::vector<FormatRange>, DeviceError> supported_formats(
        const AudioDevice& /*device*/) override {
        return fail(DeviceError{DeviceErrorKind::DeviceNotAvailable, {}});
    }
    Result<std::unique_ptr<OutputStream>, DeviceError> build_stream(
        const AudioDevice& /*device*/, const OutputConfig& /*config*/, RenderCallback /*render*/,
        StreamErrorCallback /*on_error*/) override {
        return fail(DeviceError{DeviceErrorKind::DeviceNotAvailable, {}});
    }
};

}  // namespace

std::unique_ptr<AudioHost> make_platform_audio_host() {
    return std::make_unique<NoAudioHost>();
}
