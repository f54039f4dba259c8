// The probe's answers are computed once, whichever thread comes first.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "display/terminal_probe.hpp"
#include "support/simulated_console.hpp"

namespace {

// Counts its lookups and answers slowly, so a probe that let two threads compute the answer would
// show a count above 1.
class CountingEnvironment final : public Environment {
  public:
    // Atomic because several threads could look up at once, and mutable because variable() is
    // const.
    mutable std::atomic<int> lookups{0};
    std::string value = "1";
    std::optional<std::string> variable(const char* /*name*/) const override {
        ++lookups;
        // Slow enough that concurrent first users overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return value;
    }
};

TEST(TerminalProbe, ConcurrentFirstUsersShareOneLookup) {
    CountingEnvironment environment;
    TerminalProbe probe(environment, nullptr);
    std::vector<std::thread> users;
    users.reserve(4);
    std::atomic<int> suppressed{0};
    for (int i = 0; i < 4; ++i) {
        // The threads use probe and suppressed by reference, so they must be joined before either
        // is read or goes out of scope.
        users.emplace_back([&] { suppressed += probe.color_suppressed() ? 1 : 0; });
    }
    for (auto& user : users) {
        user.join();
    }
    EXPECT_EQ(environment.lookups, 1);
    // All four users see the answer, including those that arrived while the lookup was still
    // running.
    EXPECT_EQ(suppressed, 4);
    // The change comes after the joins, when no thread can be reading the value.
    environment.value = "";
    EXPECT_TRUE(probe.color_suppressed());  // fixed for the life of the probe
}

TEST(TerminalProbe, ConcurrentFirstEscapeSupportTestsAskTheConsoleOnce) {
    SimulatedConsole console(80, 24, 0x07);
    std::vector<std::string> journal;
    console.journal = &journal;
    CountingEnvironment environment;
    // With a console given, the escape-sequence answer comes from the console's mode.
    TerminalProbe probe(environment, &console);
    std::vector<std::thread> users;
    users.reserve(4);
    for (int i = 0; i < 4; ++i) {
        users.emplace_back([&] { EXPECT_TRUE(probe.escape_sequences_supported()); });
    }
    for (auto& user : users) {
        user.join();
    }
    // Counting this one entry leaves the test independent of other calls the probe may make on the
    // console.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "get_mode"), 1);
}

}  // namespace
