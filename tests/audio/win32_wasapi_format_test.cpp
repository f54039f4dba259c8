// The buffer WASAPI is asked for, in its own units.
#include <gtest/gtest.h>

#include "audio/wasapi/format.hpp"

namespace {

TEST(RequestedBufferDuration, IsFramesInHundredNanosecondUnitsOrZeroForTheDefault) {
    EXPECT_EQ(requested_buffer_duration_100ns({2, 48'000, 2'048, SampleEncoding::F32}), 426'666U);
    EXPECT_EQ(requested_buffer_duration_100ns({2, 44'100, 2'048, SampleEncoding::F32}), 464'399U);
    EXPECT_EQ(requested_buffer_duration_100ns({2, 44'100, std::nullopt, SampleEncoding::F32}), 0U);
}

}  // namespace
