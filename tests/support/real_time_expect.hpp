// A host test's verdict on what the guard caught in its feed's real-time calls; called once
// the stream has stopped.
#pragma once

#include <gtest/gtest.h>

#include "support/real_time_guard.hpp"

inline void expect_real_time(const RealTimeLog& log) {
    EXPECT_EQ(log.count(), 0U) << "the feed's real-time calls did what may wait ("
                               << real_time_checks() << " checked):\n"
                               << log.report();
}
