// A device layer whose streams rest after a pause of the test's choosing instead of the
// program's own: every config it builds with carries that pause, and nothing else changes.
#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include "support/forwarding_audio_host.hpp"

class ShortRestAudioHost final : public ForwardingAudioHost {
  public:
    ShortRestAudioHost(std::unique_ptr<AudioHost> real, std::chrono::milliseconds rest_after)
        : ForwardingAudioHost(std::move(real)), rest_after_(rest_after) {}

    Result<std::unique_ptr<OutputStream>, DeviceError> build_stream(
        const AudioDevice& device, const OutputConfig& config,
        std::unique_ptr<StreamFeed> feed) override {
        OutputConfig shortened = config;
        shortened.rest_after = rest_after_;
        return ForwardingAudioHost::build_stream(device, shortened, std::move(feed));
    }

  private:
    std::chrono::milliseconds rest_after_;
};
