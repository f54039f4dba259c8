// A feed for the device layers' own tests: each call a stream makes goes to the test's
// function for it. The functions are the test's to keep real time (they count, mostly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "audio/stream_feed.hpp"

struct FeedCalls {
    std::function<void(std::span<std::byte> buffer, std::optional<RenderTiming> timing)> render =
        nullptr;
    std::function<void(const DeviceError& fault)> fail = nullptr;
    // Empty: the feed cannot place.
    std::function<bool(std::span<std::byte> recent, const RenderTiming& timing)> place = nullptr;
    // Empty: the feed is never silent, so its stream never rests.
    std::function<std::uint64_t()> silent_frames = nullptr;
};

class ProbeFeed final : public StreamFeed {
  public:
    explicit ProbeFeed(FeedCalls calls) : calls_(std::move(calls)) {}

    void render(std::span<std::byte> buffer, std::optional<RenderTiming> timing) override {
        if (calls_.render) {
            calls_.render(buffer, timing);
        }
    }
    void fail(const DeviceError& fault) override {
        if (calls_.fail) {
            calls_.fail(fault);
        }
    }
    bool keep_history(std::size_t frames) override {
        return frames > 0 && static_cast<bool>(calls_.place);
    }
    bool place(std::span<std::byte> recent, const RenderTiming& timing) override {
        return calls_.place && calls_.place(recent, timing);
    }
    std::uint64_t silent_frames() const override {
        return calls_.silent_frames ? calls_.silent_frames() : 0;
    }

  private:
    FeedCalls calls_;
};

inline std::unique_ptr<StreamFeed> probe_feed(FeedCalls calls) {
    return std::make_unique<ProbeFeed>(std::move(calls));
}
