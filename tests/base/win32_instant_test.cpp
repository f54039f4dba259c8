// A key's instant and the engine's clock must be read on one clock: std::chrono::steady_clock
// here (the posix-threads build of mingw-w64's libstdc++ reads clock_gettime(CLOCK_MONOTONIC),
// which winpthreads takes from the performance counter) against the counter as
// IAudioClock::GetPosition dates a position with it, in 100 ns units.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>

#include "base/instant.hpp"

namespace {

// The counter in 100 ns units, rounded down, as the engine converts it.
std::int64_t counter_units(const LARGE_INTEGER& counter, const LARGE_INTEGER& frequency) {
    const std::int64_t ticks = counter.QuadPart;
    const std::int64_t per_second = frequency.QuadPart;
    return ticks / per_second * 10'000'000 + ticks % per_second * 10'000'000 / per_second;
}

TEST(InstantClock, IsThePerformanceCounterTheEngineDatesItsPositionsWith) {
    LARGE_INTEGER frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    for (int i = 0; i < 10'000; ++i) {
        LARGE_INTEGER before;
        LARGE_INTEGER after;
        QueryPerformanceCounter(&before);
        const Instant now = std::chrono::steady_clock::now();
        QueryPerformanceCounter(&after);
        const std::int64_t units =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() /
            100;
        // A unit either way for the two roundings.
        ASSERT_GE(units, counter_units(before, frequency) - 1);
        ASSERT_LE(units, counter_units(after, frequency) + 1);
    }
}

}  // namespace
