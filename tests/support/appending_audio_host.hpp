// A device layer whose streams start every voice behind the sound already queued: their
// feed is told no timing and never asked to place. The latency benchmark plays such a
// program beside the real one, and the sound tests compare the two ways.
#pragma once

#include <memory>
#include <utility>

#include "support/forwarding_audio_host.hpp"

class AppendingAudioHost final : public ForwardingAudioHost {
  public:
    using ForwardingAudioHost::ForwardingAudioHost;

    Result<std::unique_ptr<OutputStream>, DeviceError> build_stream(
        const AudioDevice& device, const OutputConfig& config,
        std::unique_ptr<StreamFeed> feed) override {
        return ForwardingAudioHost::build_stream(device, config,
                                                 std::make_unique<AppendingFeed>(std::move(feed)));
    }

  private:
    // Hides the stream's timing from the feed inside, and keeps no history, so the stream
    // never places; as real time as the feed it wraps.
    class AppendingFeed final : public StreamFeed {
      public:
        explicit AppendingFeed(std::unique_ptr<StreamFeed> inner) : inner_(std::move(inner)) {}
        void render(std::span<std::byte> buffer, std::optional<RenderTiming> /*timing*/) override {
            inner_->render(buffer, std::nullopt);
        }
        void fail(const DeviceError& fault) override { inner_->fail(fault); }
        std::uint64_t silent_frames() const override { return inner_->silent_frames(); }

      private:
        std::unique_ptr<StreamFeed> inner_;
    };
};
