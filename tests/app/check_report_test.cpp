// The text of a duration in the check listing.
#include "app/check_report.hpp"

#include <gtest/gtest.h>

namespace {

// The rows fix the unit at each boundary (999ns, then 1µs), the dropping of trailing zeros (2.05s)
// and the keeping of inner ones. The last row has the largest 64-bit second count, which must
// neither wrap nor round.
TEST(FormatDuration, WritesExactDigitsInTheLargestWholeUnit) {
    const struct {
        Duration duration;
        const char* text;
    } cases[] = {
        {{0, 432'000'000}, "432ms"},
        {{1, 0}, "1s"},
        {{1, 396'235'827}, "1.396235827s"},
        {{0, 980'657'596}, "980.657596ms"},
        {{0, 5'000'001}, "5.000001ms"},
        {{2, 50'000'000}, "2.05s"},
        {{0, 1'500}, "1.5\u00B5s"},
        {{0, 999}, "999ns"},
        {{0, 0}, "0ns"},
        {{90, 0}, "90s"},
        {{3'600, 1}, "3600.000000001s"},
        {{0, 999'999'999}, "999.999999ms"},
        {{0, 1'000'000}, "1ms"},
        {{0, 1'000}, "1\u00B5s"},
        {{0, 1}, "1ns"},
        {{18'446'744'073'709'551'615u, 999'999'999}, "18446744073709551615.999999999s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_duration(c.duration), c.text)
            << c.duration.seconds << " s + " << c.duration.nanos << " ns";
    }
}

// Compares raw UTF-8 bytes, because the Greek letter mu (CE BC) looks the same but is a different
// character.
TEST(FormatDuration, MicroIsTheMicroSign) {
    EXPECT_EQ(format_duration({0, 2'000}), "2\xC2\xB5s");
}

}  // namespace
