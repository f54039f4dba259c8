// A feed that runs another one's real-time calls (render, render_holding, place,
// silent_frames) under the guard of real_time_guard.hpp, on whichever thread the stream makes
// them: what they do that may wait is caught in the log, read once the stream has stopped.
// fail() and keep_history() are not real-time calls and run unguarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "audio/stream_feed.hpp"
#include "support/probe_feed.hpp"
#include "support/real_time_guard.hpp"

class RealTimeCheckedFeed final : public StreamFeed {
  public:
    RealTimeCheckedFeed(std::unique_ptr<StreamFeed> inner, std::shared_ptr<RealTimeLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}

    void render(std::span<std::byte> buffer, std::optional<RenderTiming> timing) override {
        const RealTimeScope guard(*log_, "render");
        inner_->render(buffer, timing);
    }
    void fail(const DeviceError& fault) override { inner_->fail(fault); }
    bool keep_history(std::size_t frames) override { return inner_->keep_history(frames); }
    void render_holding(std::span<std::byte> buffer) override {
        const RealTimeScope guard(*log_, "render_holding");
        inner_->render_holding(buffer);
    }
    bool place(std::span<std::byte> recent, const RenderTiming& timing) override {
        const RealTimeScope guard(*log_, "place");
        return inner_->place(recent, timing);
    }
    std::uint64_t silent_frames() const override {
        const RealTimeScope guard(*log_, "silent_frames");
        return inner_->silent_frames();
    }

  private:
    std::unique_ptr<StreamFeed> inner_;
    std::shared_ptr<RealTimeLog> log_;
};

inline std::unique_ptr<StreamFeed> real_time_checked(std::unique_ptr<StreamFeed> feed,
                                                     std::shared_ptr<RealTimeLog> log) {
    return std::make_unique<RealTimeCheckedFeed>(std::move(feed), std::move(log));
}

// A probe feed (probe_feed.hpp) under the guard.
inline std::unique_ptr<StreamFeed> probe_feed(FeedCalls calls, std::shared_ptr<RealTimeLog> log) {
    return real_time_checked(probe_feed(std::move(calls)), std::move(log));
}
