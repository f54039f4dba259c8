/*
 * Runs fatal() in child processes through EXPECT_EXIT, as the call ends its process, and matches
 * the exit status and error text.
 */
#include "base/fatal.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace {

TEST(FatalDeathTest, NamesTheMainThreadAndTheCallersLine) {
    // The pattern names this call's own line, so moving the call means changing the number.
    EXPECT_EXIT(fatal("the bank is broken"), testing::ExitedWithCode(FATAL_EXIT_STATUS),
                "main thread at .*tests/base/fatal_test\\.cpp:11:");
    EXPECT_EXIT(fatal("the bank is broken"), testing::ExitedWithCode(FATAL_EXIT_STATUS),
                "the bank is broken");
}

TEST(FatalDeathTest, NamesAnotherThread) {
    EXPECT_EXIT(std::thread([] { fatal("lost"); }).join(),
                testing::ExitedWithCode(FATAL_EXIT_STATUS), "audio output thread at");
}

void note_the_cleanup() {
    std::fputs("[cleanup ran]", stderr);
}

TEST(FatalDeathTest, RunsTheCleanupFirstOnWhicheverThreadItIs) {
    // The cleanup is set in the child, so other tests do not inherit it.
    EXPECT_EXIT(
        {
            set_fatal_cleanup(note_the_cleanup);
            std::thread([] { fatal("lost"); }).join();
        },
        testing::ExitedWithCode(FATAL_EXIT_STATUS),
        "\\[cleanup ran\\]thwack: fatal error in the audio output thread at");
}

TEST(FatalDeathTest, ACleanupTakenAwayDoesNotRun) {
    // The ^ allows nothing before the message, so a cleanup that still ran would fail the match.
    EXPECT_EXIT(
        {
            set_fatal_cleanup(note_the_cleanup);
            set_fatal_cleanup(nullptr);
            fatal("lost");
        },
        testing::ExitedWithCode(FATAL_EXIT_STATUS), "^thwack: fatal error in the main thread");
}

}  // namespace
