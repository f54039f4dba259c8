// Where a stream may still rewrite its queue: beyond whatever the sink can take first.
#include <gtest/gtest.h>

#include <optional>

#include "audio/hit_placement.hpp"

namespace {

struct PlacementCase {
    const char* name;
    QueuePosition queue;
    std::uint64_t guard;
    std::optional<std::uint64_t> first;
};

TEST(HitPlacement, ARewriteStartsBeyondWhatTheSinkCanTakeBeforeItArrives) {
    const PlacementCase cases[] = {
        // The sink holds 100 of its 256: it takes 156 more at most before it plays on.
        {"a sink that tells what it holds",
         {.written = 2'000, .taken = 1'000, .sink_holds = 100, .sink_share = 256},
         48,
         1'000 + 156 + 48},
        {"a sink that holds all its share takes nothing more",
         {.written = 2'000, .taken = 1'000, .sink_holds = 256, .sink_share = 256},
         48,
         1'048},
        {"one that says it holds more than its share, no less",
         {.written = 2'000, .taken = 1'000, .sink_holds = 900, .sink_share = 256},
         48,
         1'048},
        // PipeWire's pulse server says its sink holds nothing, and takes a quantum at once.
        {"a server that tells nothing of its sink",
         {.written = 2'000, .taken = 1'000, .sink_holds = 0, .sink_share = 256},
         48,
         1'304},
        {"the queue's last frame",
         {.written = 1'305, .taken = 1'000, .sink_holds = 0, .sink_share = 256},
         48,
         1'304},
        {"a queue run short",
         {.written = 1'304, .taken = 1'000, .sink_holds = 0, .sink_share = 256},
         48,
         std::nullopt},
        {"everything taken",
         {.written = 1'000, .taken = 1'000, .sink_holds = 0, .sink_share = 0},
         0,
         std::nullopt},
    };
    for (const PlacementCase& c : cases) {
        EXPECT_EQ(first_changeable_frame(c.queue, c.guard), c.first) << c.name;
    }
}

}  // namespace
