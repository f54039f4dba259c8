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

// A sink with a share of 256 frames whose server answered with the speaker at `playing`.
QueuePosition answered(std::uint64_t written, std::uint64_t taken, std::uint64_t holds,
                       std::uint64_t playing) {
    return {.written = written,
            .taken = taken,
            .sink_holds = holds,
            .sink_share = 256,
            .playing = playing};
}

TEST(HitPlacement, ARewriteStartsBeyondWhatTheSinkCanTakeBeforeItArrives) {
    const PlacementCase cases[] = {
        // It holds 100 of its 256: it takes 156 more at most before it plays on.
        {"a sink that tells what it holds", answered(2'000, 1'000, 100, 900), 48, 1'000 + 156 + 48},
        {"a sink that holds all its share", answered(2'000, 1'000, 256, 744), 48, 1'048},
        {"one that says it holds more than its share", answered(2'000, 1'000, 900, 744), 48,
         744 + 256 + 48},
        // The speaker has moved on since the answer: never less than a share past it.
        {"an answer that has aged", answered(2'000, 1'000, 100, 1'050), 48, 1'050 + 256 + 48},
        // PipeWire's pulse server says its sink holds nothing, and takes a quantum at once.
        {"a server that tells nothing of its sink", answered(2'000, 1'000, 0, 1'000), 48, 1'304},
        {"the queue's last frame", answered(1'305, 1'000, 0, 1'000), 48, 1'304},
        {"a queue run short", answered(1'304, 1'000, 0, 1'000), 48, std::nullopt},
        {"everything taken",
         {.written = 1'000, .taken = 1'000, .sink_holds = 0, .sink_share = 0, .playing = 1'000},
         0,
         std::nullopt},
    };
    for (const PlacementCase& c : cases) {
        EXPECT_EQ(first_changeable_frame(c.queue, c.guard), c.first) << c.name;
    }
}

}  // namespace
