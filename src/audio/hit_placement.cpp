/*
 * Works out the earliest queued frame that can still be rewritten, from unsigned frame counts.
 */
#include "audio/hit_placement.hpp"

#include <algorithm>

std::optional<std::uint64_t> first_changeable_frame(const QueuePosition& queue,
                                                    std::uint64_t guard) {
    // The min keeps the subtraction from wrapping when the sink holds more than its share.
    const std::uint64_t can_take = queue.sink_share - std::min(queue.sink_holds, queue.sink_share);
    // With taken 1000, holds 300, share 480, playing 800 and guard 64: max(1180, 1280) + 64 =
    // 1344.
    const std::uint64_t first =
        std::max(queue.taken + can_take, queue.playing + queue.sink_share) + guard;
    if (first >= queue.written) {
        return std::nullopt;
    }
    return first;
}
