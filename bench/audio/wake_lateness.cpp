// A bystander for the latency benchmark: a thread of its own process, scheduled as the
// program's data thread is (SCHED_FIFO at PipeWire's priority), its memory locked, that
// sleeps to each whole millisecond on CLOCK_MONOTONIC and notes how late it woke. When the
// program's stream misses a cycle, a bystander that woke late at the same moment says the
// machine held every real-time thread back, not the program's own work.
//
//   wake_lateness [PRIORITY]
//
// Runs until SIGINT or SIGTERM, then prints one fact a line:
//   policy fifo PRIORITY | policy other    (what the thread got)
//   wakes N
//   largest_ns N AT_NS
//   late NS AT_NS AT_RAW_NS AT_REAL_NS     (every wake later than LATE_NS, at most 1,000)
// AT_NS is when the wake was due, on CLOCK_MONOTONIC; AT_RAW_NS and AT_REAL_NS the same on
// CLOCK_MONOTONIC_RAW and CLOCK_REALTIME, the clocks PipeWire's log lines are timed by
// (0.3 and 1.x).
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

std::array<Late, MOST_LATE> late{};
std::atomic<std::size_t> late_count{0};
std::atomic<std::uint64_t> wakes{0};
Late largest{};
std::atomic<bool> running{true};

std::int64_t ns_of(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

void* watch(void* /*unused*/) {
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    while (running.load(std::memory_order_relaxed)) {
        std::int64_t next = ns_of(due) + PERIOD_NS;
        due.tv_sec = static_cast<time_t>(next / 1'000'000'000);
        due.tv_nsec = static_cast<long>(next % 1'000'000'000);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        timespec woke{};
        clock_gettime(CLOCK_MONOTONIC, &woke);
        const std::int64_t by = ns_of(woke) - next;
        wakes.fetch_add(1, std::memory_order_relaxed);
        if (by > largest.by_ns) {
            largest = {by, next, 0, 0};
        }
        if (by > LATE_NS) {
            timespec raw{};
            clock_gettime(CLOCK_MONOTONIC_RAW, &raw);
            timespec real{};
            clock_gettime(CLOCK_REALTIME, &real);
            const std::size_t index = late_count.load(std::memory_order_relaxed);
            if (index < MOST_LATE) {
                late[index] = {by, next, ns_of(raw) - by, ns_of(real) - by};
                late_count.store(index + 1, std::memory_order_release);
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
    mlockall(MCL_CURRENT | MCL_FUTURE);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
    sched_param parameters{};
    parameters.sched_priority = priority;
    pthread_attr_setschedparam(&attributes, &parameters);
    pthread_t thread{};
    bool fifo = true;
    if (pthread_create(&thread, &attributes, watch, nullptr) != 0) {
        fifo = false;
        if (pthread_create(&thread, nullptr, watch, nullptr) != 0) {
            std::perror("pthread_create");
            return 1;
        }
    }
    int signal_number = 0;
    sigwait(&ending, &signal_number);
    running.store(false, std::memory_order_relaxed);
    pthread_join(thread, nullptr);
    if (fifo) {
        std::printf("policy fifo %d\n", priority);
    } else {
        std::printf("policy other\n");
    }
    std::printf("wakes %llu\n", static_cast<unsigned long long>(wakes.load()));
    std::printf("largest_ns %lld %lld\n", static_cast<long long>(largest.by_ns),
                static_cast<long long>(largest.at_ns));
    const std::size_t count = late_count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        std::printf("late %lld %lld %lld %lld\n", static_cast<long long>(late[i].by_ns),
                    static_cast<long long>(late[i].at_ns),
                    static_cast<long long>(late[i].at_raw_ns),
                    static_cast<long long>(late[i].at_real_ns));
    }
    return 0;
}
