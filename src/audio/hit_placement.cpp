#include "audio/hit_placement.hpp"

#include <algorithm>

std::optional<std::uint64_t> first_changeable_frame(const QueuePosition& queue,
                                                    std::uint64_t guard) {
    const std::uint64_t can_take = queue.sink_share - std::min(queue.sink_holds, queue.sink_share);
    const std::uint64_t first = queue.taken + can_take + guard;
    if (first >= queue.written) {
        return std::nullopt;
    }
    return first;
}
