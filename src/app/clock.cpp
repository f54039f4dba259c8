/*
 * Reads the steady clock and measures gaps between its instants, clamped so none is negative.
 */
#include "app/clock.hpp"

std::chrono::nanoseconds time_between(Instant earlier, Instant later) {
    if (later <= earlier) {
        return std::chrono::nanoseconds::zero();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(later - earlier);
}

Instant SteadyClock::now() {
    return std::chrono::steady_clock::now();
}
