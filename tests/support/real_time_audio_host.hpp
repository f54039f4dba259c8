// A device layer whose every stream's feed runs under the real-time guard
// (real_time_feed.hpp), all into one log: for a driver that plays through the program's own
// output, so that the mixer's render and placement are judged on a real host.
#pragma once

#include <memory>
#include <utility>

#include "support/forwarding_audio_host.hpp"
#include "support/real_time_feed.hpp"

class RealTimeCheckedAudioHost final : public ForwardingAudioHost {
  public:
    RealTimeCheckedAudioHost(std::unique_ptr<AudioHost> real, std::shared_ptr<RealTimeLog> log)
        : ForwardingAudioHost(std::move(real)), log_(std::move(log)) {}

    Result<std::unique_ptr<OutputStream>, DeviceError> build_stream(
        const AudioDevice& device, const OutputConfig& config,
        std::unique_ptr<StreamFeed> feed) override {
        return ForwardingAudioHost::build_stream(device, config,
                                                 real_time_checked(std::move(feed), log_));
    }

  private:
    std::shared_ptr<RealTimeLog> log_;
};
