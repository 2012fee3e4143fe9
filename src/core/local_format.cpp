#include "core/local_format.h"

#include <atomic>

namespace ambrel {

namespace {

std::atomic<bool> twelve{false};
std::atomic<bool> day_first{false};

const char* const FULL[] = {"January", "February", "March",     "April",   "May",      "June",
                            "July",    "August",   "September", "October", "November", "December"};
const char* const SHORT[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void set_clock_style(ClockStyle style) {
    twelve = style.twelve_hour;
    day_first = style.day_first;
}

ClockStyle clock_style() {
    return ClockStyle{twelve.load(), day_first.load()};
}

std::string time_text(int hour, int minute, const ClockStyle& style) {
    hour = ((hour % 24) + 24) % 24;
    minute = ((minute % 60) + 60) % 60;
    std::string mm = (minute < 10 ? "0" : "") + std::to_string(minute);
    if (!style.twelve_hour) return (hour < 10 ? "0" : "") + std::to_string(hour) + ":" + mm;
    int h = hour % 12 == 0 ? 12 : hour % 12;
    return std::to_string(h) + ":" + mm + (hour < 12 ? " AM" : " PM");
}

std::string date_text(int year, int month, int day, bool full_names, const ClockStyle& style) {
    int m = month >= 1 && month <= 12 ? month : 1;
    std::string name = full_names ? FULL[m - 1] : SHORT[m - 1];
    std::string d = std::to_string(day);
    if (style.day_first) return d + " " + name + (year ? " " + std::to_string(year) : "");
    return name + " " + d + (year ? ", " + std::to_string(year) : "");
}

}  // namespace ambrel
