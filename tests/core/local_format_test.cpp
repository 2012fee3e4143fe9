/*
 * Checks how times and dates are worded for a ClockStyle, either passed in or taken from the
 * shared one that set_clock_style replaces.
 */
#include "core/local_format.h"

#include <gtest/gtest.h>

namespace ambrel {
namespace {

TEST(LocalFormat, TimesOnEitherClock) {
    // The first flag picks the 12-hour clock, where hours 0 and 12 both show as 12 and the hour
    // loses its leading zero.
    ClockStyle h24{false, false}, h12{true, false};
    struct Case {
        int h, m;
        const char* on24;
        const char* on12;
    } cases[] = {
        {0, 5, "00:05", "12:05 AM"},  {9, 41, "09:41", "9:41 AM"},   {12, 0, "12:00", "12:00 PM"},
        {13, 7, "13:07", "1:07 PM"},  {23, 59, "23:59", "11:59 PM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time_text(c.h, c.m, h24), c.on24);
        EXPECT_EQ(time_text(c.h, c.m, h12), c.on12);
    }
}

TEST(LocalFormat, DatesInTheLocalesOrderWithTheYearOnlyWhenGiven) {
    // The second flag puts the day before the month. In the calls below, year 0 leaves the year
    // out.
    ClockStyle us{true, false}, gb{false, true};
    EXPECT_EQ(date_text(0, 12, 31, true, us), "December 31");
    EXPECT_EQ(date_text(2026, 12, 31, true, us), "December 31, 2026");
    EXPECT_EQ(date_text(2026, 12, 26, false, us), "Dec 26, 2026");
    EXPECT_EQ(date_text(0, 12, 31, true, gb), "31 December");
    EXPECT_EQ(date_text(2026, 1, 3, false, gb), "3 Jan 2026");
    EXPECT_EQ(date_text(0, 13, 1, false, us), "Jan 1");  // a broken month never reads past the names
}

TEST(LocalFormat, TheStyleSetIsTheOneUsed) {
    // Put back at the end, because the style outlives this test.
    ClockStyle before = clock_style();
    set_clock_style({true, true});
    EXPECT_EQ(time_text(14, 5), "2:05 PM");
    EXPECT_EQ(date_text(0, 3, 4, false), "4 Mar");
    set_clock_style(before);
}

}  // namespace
}  // namespace ambrel
