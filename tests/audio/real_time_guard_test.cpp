// The real-time guard the host tests run their feeds under: what an armed call does that may
// wait is caught, named after the call and what it did, and nothing else is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/real_time_guard.hpp"

namespace {

using testing::HasSubstr;

// Where planted allocations go, so that the compiler keeps them.
int* volatile planted = nullptr;
// Nothing contends for it in the planted fault, so the guard has to catch the lock call itself and
// not an actual wait.
std::mutex planted_lock;

// `set_up` and `clean_up` run outside the armed scope, so what they allocate or free is not
// logged. They default to empty lambdas because calling an empty `std::function` throws.
struct Planted {
    std::string name;
    std::function<void()> act;        // inside the armed call
    std::vector<std::string> caught;  // the first line starts with one of these, by build
    std::function<void()> set_up = [] {};
    std::function<void()> clean_up = [] {};
};

class PlantedFaults : public testing::TestWithParam<Planted> {};

TEST_P(PlantedFaults, AreCaughtInsideTheArmedCallAndNamedAfterIt) {
    const Planted& fault = GetParam();
    // Skipped before `set_up` and `act`, so a skipped case leaves nothing allocated.
    if (fault.name == "Malloc" && !real_time_malloc_checked()) {
        GTEST_SKIP() << "this build checks " << real_time_checks();
    }
    fault.set_up();
    // Declared outside the scope so that it outlives the guard writing to it, and is read only
    // once the thread is disarmed.
    RealTimeLog log;
    {
        const RealTimeScope guard(log, "render");
        fault.act();
    }
    fault.clean_up();
    const std::vector<std::string> lines = log.lines();
    // Has to stop the test here, as `front()` on an empty vector is undefined.
    ASSERT_FALSE(lines.empty()) << real_time_checks();
    bool named = false;
    for (const std::string& what : fault.caught) {
        // Only the start of the first line is compared, so a fault may log more after it. The
        // vector case also frees its storage while armed, but its allocation comes first.
        named = named || lines.front().starts_with("render: " + what);
    }
    EXPECT_TRUE(named) << lines.front();
}

// The sizes follow from a 4-byte int: one int is 4 bytes and sixteen are 64. The vector's pointer
// is stored but never read or freed, since the vector has released that memory already. The last
// argument turns each case's name into its test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Guard, PlantedFaults,
    testing::Values(Planted{.name = "New",
                            .act = [] { planted = new int(7); },
                            .caught = {"operator new (4 bytes)", "allocation (4 bytes)"},
                            .clean_up = [] { delete planted; }},
                    Planted{.name = "Delete",
                            .act = [] { delete planted; },
                            .caught = {"operator delete", "free"},
                            .set_up = [] { planted = new int(8); }},
                    Planted{.name = "Vector",
                            .act = [] { planted = std::vector<int>(16).data(); },
                            .caught = {"operator new (64 bytes)", "allocation (64 bytes)"}},
                    Planted{.name = "Malloc",
                            .act = [] { planted = static_cast<int*>(std::malloc(32)); },
                            .caught = {"malloc (32 bytes)", "allocation (32 bytes)"},
                            .clean_up = [] { std::free(planted); }},
                    Planted{.name = "MutexLock",
                            .act = [] { const std::lock_guard lock(planted_lock); },
                            .caught = {"pthread_mutex_lock"}}),
    [](const testing::TestParamInfo<Planted>& info) { return info.param.name; });

TEST(Guard, NothingIsCaughtOutsideTheArmedCallOrOnOtherThreads) {
    RealTimeLog log;
    {
        const RealTimeScope guard(log, "render");
        (void)std::chrono::steady_clock::now();  // a clock read never waits
    }
    {
        // The same thread as the armed block above: leaving that scope must have disarmed it.
        auto allocated = std::make_unique<int>(3);
        const std::lock_guard lock(planted_lock);
    }
    std::thread([] {
        auto allocated = std::make_unique<int>(4);
        const std::lock_guard lock(planted_lock);
        // Arming belongs to a thread, and this one never opened a scope.
        EXPECT_FALSE(real_time_armed());
    }).join();
    EXPECT_EQ(log.count(), 0U) << log.report();
}

// Unlike the test above, the scope is still open on one thread while another allocates and locks,
// so a guard armed for the whole process would log both.
TEST(Guard, AnArmedThreadLeavesTheOthersUnjudged) {
    RealTimeLog log;
    std::atomic<bool> armed{false};
    std::atomic<bool> done{false};
    std::thread armed_thread([&] {
        const RealTimeScope guard(log, "render");
        armed = true;
        // Spins with an empty body because this thread is armed, and a yield could itself be
        // caught as a system call.
        while (!done.load()) {
        }
    });
    // Without this wait the allocation below could run before the other thread is armed, and the
    // test would prove nothing.
    while (!armed.load()) {
        std::this_thread::yield();
    }
    auto allocated = std::make_unique<int>(5);
    { const std::lock_guard lock(planted_lock); }
    // Has to come before the join, which would otherwise wait forever on the spinning thread.
    done = true;
    armed_thread.join();
    EXPECT_EQ(log.count(), 0U) << log.report();
}

TEST(Guard, TheFirstCatchesAreKeptAndTheRestCounted) {
    // Windows' thread library makes a mutex on its first lock: not one of the counted.
    { const std::lock_guard lock(planted_lock); }
    RealTimeLog log;
    {
        const RealTimeScope guard(log, "render");
        // Each turn adds exactly one catch, the lock; the unlock at the end of the body adds none.
        // Eight turns more than the log can hold show that the count goes on after the lines stop.
        for (std::size_t i = 0; i < RealTimeLog::CAPACITY + 8; ++i) {
            const std::lock_guard lock(planted_lock);
        }
    }
    EXPECT_EQ(log.count(), RealTimeLog::CAPACITY + 8);
    EXPECT_EQ(log.lines().size(), RealTimeLog::CAPACITY);
    EXPECT_THAT(log.report(), HasSubstr(std::to_string(RealTimeLog::CAPACITY + 8) + " in all"));
}

}  // namespace
