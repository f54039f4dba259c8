// A feed for the host tests against real servers, and what it saw.
#pragma once

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "audio/audio_host.hpp"
#include "support/probe_feed.hpp"
#include "support/real_time_expect.hpp"
#include "support/real_time_feed.hpp"

// Counts what a real host's output thread renders, and sees of that thread and of each
// buffer's timing; the counters outlive the feed, the marker is owned by it and expires
// with it. The feed runs under the real-time guard, and so records without a lock or an
// allocation: each buffer's length goes into a preallocated table, read after the run. When
// the probe goes, at the end of its test, what the guard caught fails the test.
struct RenderProbe {
    // Lengths kept: more buffers than a test renders (about 20 s of 128-frame quanta).
    static constexpr std::size_t KEPT_SIZES = 8'192;

    std::atomic<std::size_t> bytes{0};
    std::atomic<std::size_t> calls{0};
    std::atomic<bool> ragged{false};   // a buffer that was not whole frames
    std::atomic<bool> untimed{false};  // a buffer rendered without a timing
    std::atomic<int> faults{0};
    std::atomic<int> scheduling{-1};  // the rendering thread's policy, once it has rendered
    std::array<std::atomic<std::uint32_t>, KEPT_SIZES> frame_counts{};  // the first buffers'
    std::shared_ptr<int> owned = std::make_shared<int>(0);
    std::weak_ptr<int> marker = owned;
    DeviceError last_fault;
    std::shared_ptr<RealTimeLog> real_time = std::make_shared<RealTimeLog>();

    RenderProbe() = default;
    RenderProbe(const RenderProbe&) = delete;
    RenderProbe& operator=(const RenderProbe&) = delete;
    ~RenderProbe() { expect_real_time(*real_time); }

    // The calls of a feed of `frame_bytes` frames, for a test that adds its own.
    FeedCalls calls_for(std::size_t frame_bytes) {
        return {.render =
                    [this, frame_bytes, held = std::move(owned)](
                        std::span<std::byte> buffer, std::optional<RenderTiming> timing) {
                        if (buffer.size() % frame_bytes != 0) {
                            ragged = true;
                        }
                        if (!timing) {
                            untimed = true;
                        }
                        const std::size_t call = calls++;
                        if (call < KEPT_SIZES) {
                            frame_counts[call] =
                                static_cast<std::uint32_t>(buffer.size() / frame_bytes);
                        }
                        bytes += buffer.size();
                    },
                .fail =
                    [this](const DeviceError& fault) {
                        last_fault = fault;
                        ++faults;
                    }};
    }
    // The feed with the calls of calls_for() or a test's own, under the guard.
    std::unique_ptr<StreamFeed> feed(FeedCalls calls) {
        return std::make_unique<PolicyFeed>(
            real_time_checked(probe_feed(std::move(calls)), real_time), scheduling);
    }
    std::unique_ptr<StreamFeed> feed(std::size_t frame_bytes) {
        return feed(calls_for(frame_bytes));
    }
    // Every buffer's length in frames, of the first KEPT_SIZES; after the stream has stopped.
    std::set<std::size_t> sizes() const {
        std::set<std::size_t> seen;
        const std::size_t kept = std::min(calls.load(), KEPT_SIZES);
        for (std::size_t call = 0; call < kept; ++call) {
            seen.insert(frame_counts[call].load());
        }
        return seen;
    }

  private:
    // Asks the rendering thread's policy on the first render, a system call, before the
    // guarded feed inside is called.
    class PolicyFeed final : public StreamFeed {
      public:
        PolicyFeed(std::unique_ptr<StreamFeed> inner, std::atomic<int>& policy)
            : inner_(std::move(inner)), policy_(policy) {}
        void render(std::span<std::byte> buffer, std::optional<RenderTiming> timing) override {
            if (!asked_) {
                asked_ = true;
                policy_ = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
            }
            inner_->render(buffer, timing);
        }
        void fail(const DeviceError& fault) override { inner_->fail(fault); }
        bool keep_history(std::size_t frames) override { return inner_->keep_history(frames); }
        void render_holding(std::span<std::byte> buffer) override {
            inner_->render_holding(buffer);
        }
        bool place(std::span<std::byte> recent, const RenderTiming& timing) override {
            return inner_->place(recent, timing);
        }
        std::uint64_t silent_frames() const override { return inner_->silent_frames(); }

      private:
        std::unique_ptr<StreamFeed> inner_;
        std::atomic<int>& policy_;
        bool asked_ = false;  // render runs on one thread at a time
    };
};
