// What the History page lists: the items that match the search, up to the row limit, with a heading
// before each day. Plain data, no drawing.
#pragma once

#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "window/home_figures.h"

namespace ambrel::ui {

inline constexpr std::size_t FIRST_ROWS = 40;
inline constexpr std::size_t MORE_ROWS = 100;
inline constexpr const char* HISTORY_HINT =
    "Everything you've dictated on all your devices, newest first. Click a line to copy it; use \u22ef or "
    "right-click to delete it.";
inline constexpr const char* NOTHING_HERE = "Nothing here yet.";
inline constexpr const char* NO_MATCHES = "No matches.";

// The device kind as the place column shows it ("" for a kind not listed).
std::string place_of(const std::string& device);

// The search as it is matched: trimmed, in lower case (Unicode-aware).
std::string search_text(const std::string& typed);

struct HistoryLine {
    enum class Kind { day, row, empty, more };
    Kind kind = Kind::row;
    std::string text;         // the heading, the dictation, the empty message or "Show more (…)"
    std::string time, place;  // rows only
    std::size_t item = 0;     // rows only: the index into HistoryView::items
};

struct HistoryView {
    std::vector<HistoryLine> lines;
    std::vector<Json> items;  // the rows on show, in the order drawn
    std::size_t matches = 0;  // every item the search kept, shown or not
};

// "1 match", "12 matches"; "" without a search.
std::string matches_text(const std::string& search, std::size_t matches);

// `all` newest first. `search` as search_text gives it.
HistoryView history_view(const std::vector<Json>& all, const std::string& search, std::size_t limit,
                         long long now_ms, const LocalClock& local = local_time);

// "Today", "Yesterday", else "Monday, March 3" (the locale's order), with the year when not this year.
std::string day_heading(const LocalTime& day, const LocalTime& today, const LocalTime& yesterday);

// The list is drawn again only when this changed (or the history keeps no version).
struct HistoryKey {
    long version = 0;
    std::string search;
    std::size_t limit = 0;
    std::string today;
    std::string account;
    bool operator==(const HistoryKey& o) const {
        return std::tie(version, search, limit, today, account) ==
               std::tie(o.version, o.search, o.limit, o.today, o.account);
    }
};

}  // namespace ambrel::ui
