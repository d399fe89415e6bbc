// The presentation as a user runs it: the real program, headless, on tiny productions written here.
#include <gtest/gtest.h>

#include <cstdint>

#include "app/frameclock.h"

namespace {

// ---- The frame arithmetic ----

TEST(FrameClock, PlayTimeGivesFramesAtFifteenASecond) {
    struct row {
        int32_t ms, frame;
    };
    const row rows[] = {{0, 0}, {66, 0}, {67, 1}, {999, 14}, {1000, 15}, {1067, 16}};
    for (const row& r : rows) EXPECT_EQ(frameat(r.ms), r.frame) << r.ms << " ms";
}

TEST(FrameClock, EqualsTheIntegerQuotientBelow116Minutes) {
    // The float constant is a little above 0.001, so the product reaches each next frame early; the first
    // time that shows in the truncated value lies just past 116 minutes.
    const int32_t limit = 120 * 60000;
    int32_t first = -1;
    for (int32_t t = 0; t < limit && first < 0; t++)
        if (frameat(t) != int32_t(int64_t(t) * 15 / 1000)) first = t;
    ASSERT_GE(first, 116 * 60000) << "differs at " << first << " ms";
    EXPECT_LT(first, 117 * 60000);
    EXPECT_EQ(frameat(first - 1), (first - 1) * int64_t(15) / 1000);
    EXPECT_EQ(frameat(first), first * int64_t(15) / 1000 + 1);
}

}  // namespace
