// The monotonic clock the pad loop measures its combo window and hold time with. An
// interface so that tests can step time by hand instead of sleeping.
#pragma once

#include <chrono>

#include "base/instant.hpp"

class MonotonicClock {
  public:
    virtual ~MonotonicClock() = default;
    virtual Instant now() = 0;
};

// The time from `earlier` to `later`; zero when `earlier` is not before `later`.
std::chrono::nanoseconds time_between(Instant earlier, Instant later);

// The process's real monotonic clock.
class SteadyClock final : public MonotonicClock {
  public:
    Instant now() override;
};
