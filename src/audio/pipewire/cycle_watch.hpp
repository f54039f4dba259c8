// What the data thread's cycles cost, kept as it runs and read once it has ended: how late
// the process callback was entered after its cycle began, how long it took, and whether the
// graph ran cycles the callback never saw. Only the data thread writes, with relaxed atomics
// and no call into the system but the clock's (vDSO); nothing is printed on that thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CycleWatch {
  public:
    // On the data thread, once a cycle: when its driver started the cycle (pw_time.now, on
    // CLOCK_MONOTONIC), the callback's entry and exit on the same clock, and the graph's
    // ticks and the cycle's frames (a cycle whose ticks lie a few cycles past the previous
    // one's end follows cycles the callback missed).
    void note(std::int64_t cycle_start_ns, std::int64_t entry_ns, std::int64_t exit_ns,
              std::int64_t ticks, std::uint64_t frames);

    // One line of key=value figures, in nanoseconds (the *_at fields: the cycle's start).
    std::string text() const;

  private:
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<std::uint64_t> missed_{0};
    std::atomic<std::int64_t> entry_max_ns_{0};
    std::atomic<std::int64_t> entry_max_at_{0};
    std::atomic<std::int64_t> callback_max_ns_{0};
    std::atomic<std::int64_t> callback_max_at_{0};
    std::atomic<std::int64_t> interval_max_ns_{0};  // between two callbacks' entries
    std::atomic<std::int64_t> interval_max_at_{0};
    // The data thread's own, between cycles.
    std::int64_t last_entry_ns_ = 0;
    std::int64_t next_ticks_ = -1;
};

// The stream's figures for the run, appended as one line to the file that
// THWACK_CYCLE_FIGURES names, when it names one (the latency benchmark reads it).
void write_cycle_figures(const CycleWatch& watch);

// CLOCK_MONOTONIC in nanoseconds, as pw_time.now gives it.
std::int64_t monotonic_ns();
