#include "base/fatal.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(FatalDeathTest, NamesTheMainThreadAndTheCallersLine) {
    EXPECT_EXIT(fatal("the bank is broken"), testing::ExitedWithCode(FATAL_EXIT_STATUS),
                "main thread at .*tests/base/fatal_test\\.cpp:10:");
    EXPECT_EXIT(fatal("the bank is broken"), testing::ExitedWithCode(FATAL_EXIT_STATUS),
                "the bank is broken");
}

TEST(FatalDeathTest, NamesAnotherThread) {
    EXPECT_EXIT(std::thread([] { fatal("lost"); }).join(),
                testing::ExitedWithCode(FATAL_EXIT_STATUS), "audio output thread at");
}

}  // namespace
