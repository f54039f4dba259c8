// The attributes recorded at the first colour change: one record stays, whichever thread
// records first, while other threads read it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "display/console_state.hpp"

namespace {

constexpr std::size_t THREADS = 4;
constexpr std::size_t FIRST = 0x10;  // recorder i records FIRST + i

TEST(ConsoleState, ConcurrentRecordsKeepExactlyOneAndItStays) {
    ConsoleState state;
    std::vector<std::thread> users;
    users.reserve(THREADS * 2);
    for (std::size_t i = 0; i < THREADS; ++i) {
        const auto attributes = static_cast<std::uint16_t>(FIRST + i);
        users.emplace_back([&state, attributes] {
            for (int round = 0; round < 100; ++round) {
                state.record_attributes_once(attributes);
            }
        });
        // Once a reader sees a record, it never sees another.
        users.emplace_back([&state] {
            std::optional<std::uint16_t> first_seen;
            for (int round = 0; round < 100; ++round) {
                const auto seen = state.recorded_attributes();
                if (!first_seen) {
                    first_seen = seen;
                } else {
                    ASSERT_EQ(seen, first_seen);
                }
            }
        });
    }
    for (auto& user : users) {
        user.join();
    }
    const auto kept = state.recorded_attributes();
    ASSERT_TRUE(kept.has_value());
    EXPECT_GE(std::size_t{*kept}, FIRST);
    EXPECT_LT(std::size_t{*kept}, FIRST + THREADS);
    state.record_attributes_once(0x7F);
    EXPECT_EQ(state.recorded_attributes(), kept);
}

}  // namespace
