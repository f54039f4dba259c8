/*
 * Works out how much of a stream's queued tail a new voice may overwrite.
 */
#include "audio/hit_placement.hpp"

#include <algorithm>

std::uint64_t frames_to_rewrite(const QueuePosition& queue, const PlacementRule& rule,
                                std::uint64_t reach) {
    const std::uint64_t start =
        std::max(queue.playing + rule.ahead_of_playing, queue.taken + rule.ahead_of_taken);
    // Returning here keeps the unsigned subtraction below from wrapping.
    if (start >= queue.written) {
        return 0;
    }
    return std::min(queue.written - start, reach);
}
