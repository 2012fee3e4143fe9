#include "window/history_rows.h"

#include <QString>
#include <cstdio>
#include <ctime>

#include "core/local_format.h"
#include "core/text.h"

namespace ambrel::ui {

namespace {

long long created_ms(const Json& item) {
    auto it = item.find("created");
    if (it != item.end() && it->is_number()) return it->get<long long>();
    return 0;
}

std::string text_of(const Json& item) {
    auto it = item.find("text");
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool same_day(const LocalTime& a, const LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// The weekday of a civil date (0 = Sunday), without asking the C library about time zones.
int weekday(int y, int m, int d) {
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[(m - 1) % 12] + d) % 7;
}

std::string lower(const std::string& s) {
    return QString::fromStdString(s).toLower().toStdString();
}

}  // namespace

std::string place_of(const std::string& device) {
    if (device == "windows" || device == "linux") return "Computer";
    if (device == "android") return "Phone";
    return "";
}

std::string search_text(const std::string& typed) {
    return lower(trim(typed));
}

std::string day_heading(const LocalTime& day, const LocalTime& today, const LocalTime& yesterday) {
    if (same_day(day, today)) return "Today";
    if (same_day(day, yesterday)) return "Yesterday";
    static const char* const DAYS[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    int m = day.month >= 1 && day.month <= 12 ? day.month : 1;
    // The year only when it is not this one.
    std::string date = date_text(day.year == today.year ? 0 : day.year, m, day.day, true);
    return std::string(DAYS[weekday(day.year, m, day.day)]) + (clock_style().day_first ? " " : ", ") + date;
}

std::string matches_text(const std::string& search, std::size_t matches) {
    if (search.empty()) return "";
    return std::to_string(matches) + (matches == 1 ? " match" : " matches");
}

HistoryView history_view(const std::vector<Json>& all, const std::string& search, std::size_t limit,
                         long long now_ms, const LocalClock& local) {
    HistoryView v;
    std::vector<const Json*> kept;
    kept.reserve(all.size());
    for (const Json& item : all) {
        if (!item.is_object()) continue;
        if (!search.empty() && lower(text_of(item)).find(search) == std::string::npos) continue;
        kept.push_back(&item);
    }
    v.matches = kept.size();
    if (kept.empty()) {
        v.lines.push_back({HistoryLine::Kind::empty, search.empty() ? NOTHING_HERE : NO_MATCHES, "", "", 0});
        return v;
    }
    LocalTime today = local(now_ms);
    // Yesterday's date: the local time 24 hours before today's noon, so a change of clocks cannot skip it.
    long long noon = now_ms - ((today.hour - 12) * 3600LL + today.minute * 60LL) * 1000;
    LocalTime yesterday = local(noon - 86400000LL);
    bool have_prev = false;
    LocalTime prev;
    std::size_t shown = std::min(limit, kept.size());
    v.items.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const Json& item = *kept[i];
        LocalTime t = local(created_ms(item));
        if (!have_prev || !same_day(t, prev))
            v.lines.push_back({HistoryLine::Kind::day, day_heading(t, today, yesterday), "", "", 0});
        have_prev = true;
        prev = t;
        std::string hm = time_text(t.hour, t.minute);
        std::string device = item.contains("device") && item["device"].is_string() ? item["device"].get<std::string>() : "";
        v.lines.push_back({HistoryLine::Kind::row, text_of(item), hm, place_of(device), v.items.size()});
        v.items.push_back(item);
    }
    if (kept.size() > shown)
        v.lines.push_back(
            {HistoryLine::Kind::more, "Show more (" + std::to_string(kept.size() - shown) + " older)", "", "", 0});
    return v;
}

}  // namespace ambrel::ui
