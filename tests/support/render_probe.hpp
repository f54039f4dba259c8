// A feed for the host tests against real servers, and what it saw.
#pragma once

#include <sched.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "audio/audio_host.hpp"
#include "support/probe_feed.hpp"

// Counts what a real host's output thread renders, and sees of that thread and of each
// buffer's timing; the counters outlive the feed, the marker is owned by it and expires
// with it.
struct RenderProbe {
    std::atomic<std::size_t> bytes{0};
    std::atomic<std::size_t> calls{0};
    std::atomic<bool> ragged{false};   // a buffer that was not whole frames
    std::atomic<bool> untimed{false};  // a buffer rendered without a timing
    std::atomic<int> faults{0};
    std::atomic<int> scheduling{-1};  // the rendering thread's policy, once it has rendered
    std::mutex sizes_lock;
    std::set<std::size_t> frame_counts;  // every buffer's length in frames
    std::shared_ptr<int> owned = std::make_shared<int>(0);
    std::weak_ptr<int> marker = owned;
    DeviceError last_fault;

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
                        if (calls++ == 0) {
                            scheduling = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
                        }
                        bytes += buffer.size();
                        const std::lock_guard lock(sizes_lock);
                        frame_counts.insert(buffer.size() / frame_bytes);
                    },
                .fail =
                    [this](const DeviceError& fault) {
                        last_fault = fault;
                        ++faults;
                    }};
    }
    std::unique_ptr<StreamFeed> feed(std::size_t frame_bytes) {
        return probe_feed(calls_for(frame_bytes));
    }
    std::set<std::size_t> sizes() {
        const std::lock_guard lock(sizes_lock);
        return frame_counts;
    }
};
