// What the Home page shows, worked out from the history: plain numbers and texts, no drawing.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/health.h"
#include "core/json.h"

namespace ambrel::ui {

struct LocalTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
};
// A moment in Unix milliseconds as this PC's local time.
using LocalClock = std::function<LocalTime(long long ms)>;
LocalTime local_time(long long ms);

struct HomeFigures {
    std::string words_today = "0";
    std::string dictations_today = "0";
    std::string time_saved = "0 min";
    std::string words_all = "0";
    std::string last_text;
    std::string last_time;
};

inline constexpr const char* NOTHING_YET = "Nothing yet. Hold the keys and say something.";

// `items` newest first, as the history reads them.
HomeFigures home_figures(const std::vector<Json>& items, long long now_ms,
                         const LocalClock& local = local_time);

std::string thousands(long long n);
std::string time_saved_text(long long words);

struct StateLook {
    std::string text;
    std::string colour;
};
// The status text and its colour for a dictation state.
StateLook state_look(const std::string& state, const std::string& accent);

}  // namespace ambrel::ui
