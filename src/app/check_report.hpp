// The listing `thwack --check` prints: one line per decoded clip with its duration,
// channel count and sample rate.
#pragma once

#include <string>

#include "base/duration.hpp"
#include "sound/sound_bank.hpp"

// Exact text of a duration in the largest unit that has a whole part (s, ms, µs, ns),
// with the fraction's trailing zeros left out: 432ms, 1s, 1.396235827s, 0ns.
std::string format_duration(Duration duration);

struct CheckReport {
    // Writes the nine lines to standard output, each in one write. A failed write stops
    // the process; a process without standard output loses the lines silently.
    static void print(const SoundBank& bank);
};
