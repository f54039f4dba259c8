// A device layer that passes every call on to another one and keeps the configs of the
// streams it built, so that a test or a benchmark can see what an output was opened with.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "audio/audio_host.hpp"

class ForwardingAudioHost : public AudioHost {
  public:
    explicit ForwardingAudioHost(std::unique_ptr<AudioHost> real) : real_(std::move(real)) {}

    // The config of every stream built, in order, whether it then started or not.
    const std::vector<OutputConfig>& built() const { return built_; }

    std::optional<AudioDevice> default_output_device() override {
        return real_->default_output_device();
    }
    Result<std::vector<AudioDevice>, DeviceError> output_devices() override {
        return real_->output_devices();
    }
    Result<DeviceDescription, DeviceError> describe(const AudioDevice& device) override {
        return real_->describe(device);
    }
    Result<DeviceFormat, DeviceError> default_format(const AudioDevice& device) override {
        return real_->default_format(device);
    }
    Result<std::vector<FormatRange>, DeviceError> supported_formats(
        const AudioDevice& device) override {
        return real_->supported_formats(device);
    }
    Result<std::unique_ptr<OutputStream>, DeviceError> build_stream(
        const AudioDevice& device, const OutputConfig& config,
        std::unique_ptr<StreamFeed> feed) override {
        auto stream = real_->build_stream(device, config, std::move(feed));
        if (stream) {
            built_.push_back(config);
        }
        return stream;
    }

  private:
    std::unique_ptr<AudioHost> real_;
    std::vector<OutputConfig> built_;
};
