// Where a stream that rewrites the sound it has queued may still change it: beyond whatever
// its server's sink can take before the rewrite arrives.
#pragma once

#include <cstdint>
#include <optional>

// A stream's queue as its server tells it, in frames from the stream's start.
struct QueuePosition {
    std::uint64_t written = 0;     // everything the program has written
    std::uint64_t taken = 0;       // what the server had taken from the queue for its sink
    std::uint64_t sink_holds = 0;  // of that, what the sink had not played yet
    std::uint64_t sink_share = 0;  // the most the sink holds: its configured latency
    std::uint64_t playing = 0;     // the frame the speaker plays now
};

// The first frame a rewrite may start at, `guard` frames beyond the last the sink can take
// first. A sink takes more only as it plays, and never holds more than its share: it can
// take (share - holds) beyond what it had taken, and never more than its share beyond what
// plays now, which also covers a server's answer that has aged since. A server that says its
// sink holds nothing (PipeWire's) may take a whole share at once. Empty when that frame has
// not been written yet: the queue has run short.
std::optional<std::uint64_t> first_changeable_frame(const QueuePosition& queue,
                                                    std::uint64_t guard);
