/*
 * Gathers timing figures for a stream's output cycles and appends them to a file on request. Each
 * cycle is noted with its start, entry and exit times and its tick position; from these come
 * counts of cycles and missed cycles, and the largest delays with the cycle start at which each
 * occurred. The counters are relaxed atomics, so they can be read while cycles are noted, but the
 * figures read together need not belong to the same moment.
 */
#include "audio/pipewire/cycle_watch.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

// More cycles than this skipped at once: the stream rested in between.
constexpr std::int64_t RESUMED_AFTER_CYCLES = 16;

// The load and the stores are separate steps, so this relies on a single writing thread; a tie
// keeps the earlier time.
void raise_to(std::atomic<std::int64_t>& largest, std::atomic<std::int64_t>& at, std::int64_t value,
              std::int64_t when) {
    if (value > largest.load(std::memory_order_relaxed)) {
        largest.store(value, std::memory_order_relaxed);
        at.store(when, std::memory_order_relaxed);
    }
}

}  // namespace

// A clock that setting the system time does not move, so differences between readings stay
// meaningful.
std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void CycleWatch::note(std::int64_t cycle_start_ns, std::int64_t entry_ns, std::int64_t exit_ns,
                      std::int64_t ticks, std::uint64_t frames) {
    cycles_.store(cycles_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // A few cycles' ticks skipped are cycles missed; more is the stream waking from a rest,
    // after which the interval since the last entry says nothing either.
    const std::int64_t skipped = next_ticks_ < 0 ? -1 : ticks - next_ticks_;
    const auto quantum = static_cast<std::int64_t>(frames);
    // With 256 frames a cycle, a gap of up to 4096 ticks counts as missed cycles and 4097 as a
    // rest.
    const bool resumed = skipped < 0 || skipped > RESUMED_AFTER_CYCLES * quantum;
    if (!resumed && skipped > 0) {
        // Rounds up, so a partly skipped cycle counts whole: 300 ticks at 256 frames is (300 +
        // 255) / 256 = 2.
        missed_.store(missed_.load(std::memory_order_relaxed) + (skipped + quantum - 1) / quantum,
                      std::memory_order_relaxed);
    }
    next_ticks_ = ticks + quantum;
    // The entry delay is measured only against a positive start time.
    if (cycle_start_ns > 0) {
        raise_to(entry_max_ns_, entry_max_at_, entry_ns - cycle_start_ns, cycle_start_ns);
    }
    raise_to(callback_max_ns_, callback_max_at_, exit_ns - entry_ns, cycle_start_ns);
    if (!resumed) {
        raise_to(interval_max_ns_, interval_max_at_, entry_ns - last_entry_ns_, cycle_start_ns);
    }
    // Stored even after a resume, so that the next interval is measured from this entry.
    last_entry_ns_ = entry_ns;
}

std::string CycleWatch::text() const {
    const auto get = [](const auto& value) { return value.load(std::memory_order_relaxed); };
    // Eight numbers of at most 20 characters and about 112 characters of labels fit.
    char line[320];
    std::snprintf(
        line, sizeof line,
        "cycles=%llu missed=%llu entry_max_ns=%lld entry_max_at=%lld "
        "callback_max_ns=%lld callback_max_at=%lld interval_max_ns=%lld "
        "interval_max_at=%lld\n",
        static_cast<unsigned long long>(get(cycles_)),
        static_cast<unsigned long long>(get(missed_)), static_cast<long long>(get(entry_max_ns_)),
        static_cast<long long>(get(entry_max_at_)), static_cast<long long>(get(callback_max_ns_)),
        static_cast<long long>(get(callback_max_at_)),
        static_cast<long long>(get(interval_max_ns_)),
        static_cast<long long>(get(interval_max_at_)));
    return line;
}

void write_cycle_figures(const CycleWatch& watch) {
    const char* path = std::getenv("THWACK_CYCLE_FIGURES");  // NOLINT(concurrency-mt-unsafe)
    // Unset or empty, the variable turns the figures off.
    if (path == nullptr || *path == '\0') {
        return;
    }
    // Append mode keeps the lines of earlier streams and runs; the file is closed on leaving the
    // scope, and one that cannot be opened is passed over silently.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "a"), std::fclose);
    if (file) {
        const std::string line = watch.text();
        std::fwrite(line.data(), 1, line.size(), file.get());
    }
}
