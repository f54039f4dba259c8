// A span of time as whole seconds plus nanoseconds, kept in exact integers.
#pragma once

#include <compare>
#include <cstdint>

struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;  // below 1,000,000,000

    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};
