// Times on the tools' command lines: what they parse to, and the frame the presentation shows then.
#include "app/timearg.h"

#include <gtest/gtest.h>

#include "app/frameclock.h"

namespace {

// Seconds become frames at 15 a second with the part frame dropped: 12.5 gives 187.5, so 187, and
// 01:02:03.5 is 3723.5 s, so 55852.
TEST(Timearg, SecondsOrFrames) {
    // The rows pin digit limits from both sides: nine decimals pass and ten fail, six frame digits
    // pass and seven fail.
    struct {
        const char* text;
        bool ok;
        int32_t frame;  // the frame shown at that time
    } cases[] = {
        {"0", true, 0},          {"12.5", true, 187},   {"f187", true, 187}, {"F3", true, 3},
        {"0.8", true, 12},       {"-1", true, -15},     {"+2", true, 30},    {"1.000000001", true, 15},
        {"f-1", true, -1},       {"f-5", true, -5},     {"F-999999", true, -999999},  // before frame 0
        {"", false, 0},          {"f", false, 0},       {"f-", false, 0},    {"f--1", false, 0},
        {"f+1", false, 0},       {"f-1234567", false, 0}, {"f1234567", false, 0},
        {"1.0000000001", false, 0}, {"1e3", false, 0},  {"1234567890", false, 0}, {".", false, 0},
        // [[h:]m:]s[.fff]
        {"1:05", true, 975},     {"0:12.5", true, 187}, {"1:00:00", true, 54000}, {"01:02:03.5", true, 55852},
        {"-0:01", true, -15},    {"1:5", true, 975},    {"1:60", false, 0},   {"1:05:60", false, 0},
        {"1:60:00", false, 0},   {":05", false, 0},     {"1:", false, 0},     {"1:2:3:4", false, 0},
        {"1::05", false, 0},     {"1:.5", false, 0},    {"1:+5", false, 0},   {"f1:05", false, 0},
        {"1:005", false, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        timearg t;
        ASSERT_EQ(parsetime(c.text, t), c.ok);
        // In a refused row the frame is only a filler, so it is not compared.
        if (c.ok) {
            EXPECT_EQ(frameof(t), c.frame);
        }
    }
}

TEST(Timearg, AFrameStartsWhereTheClockFirstShowsIt) {
    // 999999 is the largest frame number that still parses as text, since seven digits are
    // refused.
    for (int32_t frame : {1, 2, 15, 187, 1184, 1185, 100000, 999999}) {
        SCOPED_TRACE(frame);
        const fraction start = framestart(frame);
        // Taking one from the numerator gives a time just under the start, which must still show
        // the previous frame.
        timearg at{true, false, start, 0}, before{true, false, {start.num - 1, start.den}, 0};
        EXPECT_EQ(frameof(at), frame);
        EXPECT_EQ(frameof(before), frame - 1);
        timearg f;
        ASSERT_TRUE(parsetime("f" + std::to_string(frame), f));
        // Exact equality: a frame given by number must resolve to its start with no rounding.
        EXPECT_EQ(compare(resolve(f), start), 0);
    }
    // 1185 / 15 is exactly 79 seconds.
    EXPECT_EQ(showtime(framestart(1185)), "79.000 s");
}

}  // namespace
