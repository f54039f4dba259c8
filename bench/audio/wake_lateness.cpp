// A bystander for the latency benchmark: a thread on each CPU, pinned there and scheduled
// as the program's data thread is (SCHED_FIFO at PipeWire's priority), its memory locked,
// that sleeps to each whole millisecond on CLOCK_MONOTONIC and notes how late it woke. When
// the program's stream misses a cycle, bystanders that woke late at the same moment say the
// machine held real-time threads back there, not the program's own work.
//
//   wake_lateness [PRIORITY]
//
// Runs until SIGINT or SIGTERM, then prints one fact a line:
//   policy fifo PRIORITY | policy other    (what the threads got)
//   cpus N
//   wakes N                                (all threads together)
//   largest_ns N AT_NS CPU
//   late NS AT_NS AT_RAW_NS AT_REAL_NS CPU (every wake later than LATE_NS, at most 1,000
//                                           a CPU)
// AT_NS is when the wake was due, on CLOCK_MONOTONIC; AT_RAW_NS and AT_REAL_NS the same on
// CLOCK_MONOTONIC_RAW and CLOCK_REALTIME, the clocks PipeWire's log lines are timed by
// (0.3 and 1.x).
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ending_signals.hpp"

namespace {

constexpr std::int64_t PERIOD_NS = 1'000'000;
constexpr std::int64_t LATE_NS = 1'000'000;  // a third of a 128-frame cycle at 48 kHz and more
constexpr std::size_t MOST_LATE = 1000;

struct Late {
    std::int64_t by_ns;
    std::int64_t at_ns;
    std::int64_t at_raw_ns;
    std::int64_t at_real_ns;
};

// One CPU's watcher; its thread alone writes it until it is joined.
struct Watch {
    int cpu = 0;
    std::vector<Late> late;  // reserved before the thread starts
    std::uint64_t wakes = 0;
    Late largest{};
};

std::atomic<bool> running{true};

std::int64_t ns_of(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

void* watch(void* data) {
    auto& self = *static_cast<Watch*>(data);
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    while (running.load(std::memory_order_relaxed)) {
        const std::int64_t next = ns_of(due) + PERIOD_NS;
        due.tv_sec = static_cast<time_t>(next / 1'000'000'000);
        due.tv_nsec = static_cast<long>(next % 1'000'000'000);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        timespec woke{};
        clock_gettime(CLOCK_MONOTONIC, &woke);
        const std::int64_t by = ns_of(woke) - next;
        ++self.wakes;
        if (by > self.largest.by_ns) {
            self.largest = {by, next, 0, 0};
        }
        if (by > LATE_NS) {
            timespec raw{};
            clock_gettime(CLOCK_MONOTONIC_RAW, &raw);
            timespec real{};
            clock_gettime(CLOCK_REALTIME, &real);
            if (self.late.size() < MOST_LATE) {
                self.late.push_back({by, next, ns_of(raw) - by, ns_of(real) - by});
            }
            // Sleeps from now on, not to the wakes it missed.
            due = woke;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const int priority = argc > 1 ? std::atoi(argv[1]) : 88;
    const sigset_t ending = block_ending_signals();
    const long cpus = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
    std::vector<std::unique_ptr<Watch>> watches;
    for (long cpu = 0; cpu < cpus; ++cpu) {
        watches.push_back(std::make_unique<Watch>());
        watches.back()->cpu = static_cast<int>(cpu);
        watches.back()->late.reserve(MOST_LATE);
    }
    mlockall(MCL_CURRENT | MCL_FUTURE);
    bool fifo = true;
    std::vector<pthread_t> threads;
    for (auto& one : watches) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        cpu_set_t only{};
        CPU_ZERO(&only);
        CPU_SET(one->cpu, &only);
        pthread_attr_setaffinity_np(&attributes, sizeof only, &only);
        pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
        sched_param parameters{};
        parameters.sched_priority = priority;
        pthread_attr_setschedparam(&attributes, &parameters);
        pthread_t thread{};
        if (pthread_create(&thread, &attributes, watch, one.get()) != 0) {
            fifo = false;
            pthread_attr_setinheritsched(&attributes, PTHREAD_INHERIT_SCHED);
            if (pthread_create(&thread, &attributes, watch, one.get()) != 0) {
                std::perror("pthread_create");
                return 1;
            }
        }
        pthread_attr_destroy(&attributes);
        threads.push_back(thread);
    }
    int signal_number = 0;
    sigwait(&ending, &signal_number);
    running.store(false, std::memory_order_relaxed);
    for (pthread_t thread : threads) {
        pthread_join(thread, nullptr);
    }
    if (fifo) {
        std::printf("policy fifo %d\n", priority);
    } else {
        std::printf("policy other\n");
    }
    std::uint64_t wakes = 0;
    const Watch* latest = watches.front().get();
    for (const auto& one : watches) {
        wakes += one->wakes;
        if (one->largest.by_ns > latest->largest.by_ns) {
            latest = one.get();
        }
    }
    std::printf("cpus %ld\nwakes %llu\n", cpus, static_cast<unsigned long long>(wakes));
    std::printf("largest_ns %lld %lld %d\n", static_cast<long long>(latest->largest.by_ns),
                static_cast<long long>(latest->largest.at_ns), latest->cpu);
    for (const auto& one : watches) {
        for (const Late& late : one->late) {
            std::printf("late %lld %lld %lld %lld %d\n", static_cast<long long>(late.by_ns),
                        static_cast<long long>(late.at_ns), static_cast<long long>(late.at_raw_ns),
                        static_cast<long long>(late.at_real_ns), one->cpu);
        }
    }
    return 0;
}
