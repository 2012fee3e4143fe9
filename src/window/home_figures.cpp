#include "window/home_figures.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/local_format.h"
#include "core/log.h"
#include "sync/history.h"
#include "window/style.h"

namespace ambrel::ui {

LocalTime local_time(long long ms) {
    std::tm tm = local_tm(static_cast<std::time_t>(ms / 1000));
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

namespace {

long long created_ms(const Json& item) {
    auto it = item.find("created");
    if (it != item.end() && it->is_number()) return it->get<long long>();
    return 0;  // unreadable: the start of Unix time
}

long long words_of(const Json& item) {
    auto it = item.find("words");
    if (it != item.end() && it->is_number_integer()) return it->get<long long>();
    if (it != item.end() && it->is_number_float()) {
        double v = it->get<double>();
        if (std::floor(v) == v) return static_cast<long long>(v);
    }
    auto text = item.find("text");
    return text != item.end() && text->is_string() ? count_words(text->get<std::string>()) : 0;
}

bool same_day(const LocalTime& a, const LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace

std::string thousands(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

std::string time_saved_text(long long words) {
    // 40 words a minute typed, 0.018333... minutes saved a word; whole minutes are counted exactly.
    if (words * 11 < 90 * 600) return std::to_string(words * 11 / 600) + " min";
    double minutes = words * 11.0 / 600.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f h", minutes / 60.0);
    return buf;
}

HomeFigures home_figures(const std::vector<Json>& items, long long now_ms, const LocalClock& local) {
    HomeFigures f;
    LocalTime today = local(now_ms);
    long long words_today = 0, count_today = 0, words_all = 0;
    for (const Json& item : items) {
        long long w = words_of(item);
        words_all += w;
        if (same_day(local(created_ms(item)), today)) {
            words_today += w;
            ++count_today;
        }
    }
    f.words_today = thousands(words_today);
    f.dictations_today = thousands(count_today);
    f.time_saved = time_saved_text(words_today);
    f.words_all = thousands(words_all);
    if (items.empty()) {
        f.last_text = NOTHING_YET;
    } else {
        const Json& newest = items.front();
        auto text = newest.find("text");
        f.last_text = text != newest.end() && text->is_string() ? text->get<std::string>() : "";
        LocalTime t = local(created_ms(newest));
        f.last_time = time_text(t.hour, t.minute);
    }
    return f;
}

StateLook state_look(const std::string& state, const std::string& accent) {
    if (state == "loading") return {"Loading", DIM};
    if (state == "idle") return {"Ready", GREEN};
    if (state == "listening") return {"Listening", RED};
    if (state == "working") return {"Working", accent};
    if (state == "done") return {"Typed", GREEN};
    if (state == "warn") return {"That one didn't work", AMBER};
    return {"", DIM};
}

}  // namespace ambrel::ui
