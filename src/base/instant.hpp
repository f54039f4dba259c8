// An instant of the process's monotonic clock (CLOCK_MONOTONIC on Linux, the performance
// counter on Windows): the pad dates its keys with it and the audio layer times their sounds
// on it, so both must read the same clock.
#pragma once

#include <chrono>

using Instant = std::chrono::steady_clock::time_point;
