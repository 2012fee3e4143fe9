// Times and dates as the person's locale writes them: a 12- or 24-hour clock, the day before or after
// the month. The window sets the style once from the desktop's locale; every text goes through here.
#pragma once

#include <string>

namespace ambrel {

struct ClockStyle {
    bool twelve_hour = false;  // "2:05 PM" rather than "14:05"
    bool day_first = false;    // "31 December" rather than "December 31"
};

void set_clock_style(ClockStyle style);
ClockStyle clock_style();

// "14:05" or "2:05 PM".
std::string time_text(int hour, int minute, const ClockStyle& style = clock_style());
// "December 31" / "31 December" (full names), or "Dec 31" / "31 Dec"; the year after it when given (not 0):
// "December 31, 2026" / "31 December 2026".
std::string date_text(int year, int month, int day, bool full_names, const ClockStyle& style = clock_style());

}  // namespace ambrel
