#include "meetings/meeting_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/local_format.h"
#include "core/text.h"
#include "core/utf8.h"

namespace ambrel::meetings {

namespace {

const char* WEEKDAYS[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::size_t OWNER_MAX = 40;
constexpr std::size_t DUE_MAX = 40;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Code points in a UTF-8 text.
std::size_t chars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += utf8::decode_at(s, i).len) ++n;
    return n;
}

// The section a heading line names and the text after its colon, when the line is a heading.
std::optional<std::pair<std::string, std::string>> heading(const std::string& line) {
    for (const auto& name : SECTIONS()) {
        if (line.size() < name.size()) continue;
        if (lower_ascii(line.substr(0, name.size())) != lower_ascii(name)) continue;
        std::size_t i = name.size();
        while (i < line.size() && line[i] == ' ') ++i;
        if (i < line.size() && line[i] == ':') return std::make_pair(name, trim(line.substr(i + 1)));
    }
    return std::nullopt;
}

std::string without_bullet(const std::string& line) {
    std::size_t after = std::string::npos;
    if (line.rfind("-", 0) == 0 || line.rfind("*", 0) == 0) {
        after = 1;
    } else if (line.rfind("\xE2\x80\xA2", 0) == 0) {  // a bullet sign
        after = 3;
    } else {
        std::size_t d = 0;
        while (d < line.size() && d < 3 && is_digit(line[d])) ++d;
        if (d >= 1 && d <= 2 && d < line.size() && (line[d] == '.' || line[d] == ')')) after = d + 1;
    }
    if (after == std::string::npos || after >= line.size() || !is_space(line[after])) return line;
    return trim(line.substr(after));
}

// Days since 1970-01-01 of a civil date.
long days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Moment moment_of(const std::tm& t) {
    return Moment{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday};
}

std::string text_of(const Json& m, const char* key) {
    if (!m.is_object()) return "";
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<double> number_of(const Json& m, const char* key) {
    if (!m.is_object()) return std::nullopt;
    auto it = m.find(key);
    if (it == m.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

}  // namespace

bool notes_have_heading(const std::string& notes) {
    for (const auto& raw : split(notes, '\n')) {
        std::string line = lower_ascii(trim(raw));
        for (const auto& name : SECTIONS()) {
            std::string n = lower_ascii(name);
            if (line.compare(0, n.size(), n) != 0) continue;
            std::size_t i = n.size();
            while (i < line.size() && line[i] == ' ') ++i;
            if (i < line.size() && line[i] == ':') return true;
        }
    }
    return false;
}

std::vector<Section> parse_notes(const std::string& notes) {
    std::vector<std::vector<std::string>> items(SECTIONS().size());
    std::size_t current = 0;
    for (const auto& raw : split(notes, '\n')) {
        std::string line = trim(raw);
        if (line.empty()) continue;
        if (auto h = heading(line)) {
            for (std::size_t i = 0; i < SECTIONS().size(); ++i)
                if (SECTIONS()[i] == h->first) current = i;
            if (!h->second.empty()) items[current].push_back(h->second);
            continue;
        }
        std::string item = without_bullet(line);
        if (!item.empty()) items[current].push_back(item);
    }
    std::vector<Section> out;
    for (std::size_t i = 0; i < SECTIONS().size(); ++i) {
        if (items[i].empty()) continue;
        if (i == 0) {
            std::string para;
            for (auto& it : items[i]) para += (para.empty() ? "" : " ") + it;
            out.push_back({SECTIONS()[i], {para}});
        } else {
            out.push_back({SECTIONS()[i], items[i]});
        }
    }
    return out;
}

std::pair<std::string, std::string> split_owner(const std::string& item) {
    auto colon = item.find(':');
    if (colon == std::string::npos) return {"", item};
    std::string owner = trim(item.substr(0, colon));
    std::size_t after = colon + 1;
    if (after >= item.size() || !is_space(item[after])) return {"", item};
    std::string rest = trim(item.substr(after));
    if (owner.empty() || chars(owner) > OWNER_MAX || rest.empty()) return {"", item};
    return {owner, rest};
}

std::pair<std::string, std::string> split_due(const std::string& what) {
    std::string s = what;
    if (!s.empty() && s.back() == '.') s.pop_back();
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.empty() || s.back() != ')') return {what, ""};
    auto open = s.rfind('(');
    if (open == std::string::npos) return {what, ""};
    std::string inside = s.substr(open + 1, s.size() - open - 2);
    if (inside.empty() || inside.find_first_of("()") != std::string::npos || chars(inside) > DUE_MAX)
        return {what, ""};
    std::string before = s.substr(0, open);
    while (!before.empty() && before.back() == ' ') before.pop_back();
    if (before.empty() || is_space(before.back())) return {what, ""};
    return {before, trim(inside)};
}

std::string initial(const std::string& name) {
    std::string n = trim(name);
    std::string low = lower_ascii(n);
    if (low.size() >= 4 && low.compare(low.size() - 4, 4, "(me)") == 0) n = trim(n.substr(0, n.size() - 4));
    low = lower_ascii(n);
    if (low.rfind("speaker", 0) == 0 && low.size() > 7 && is_space(low[7])) {
        std::size_t i = 7;
        while (i < low.size() && is_space(low[i])) ++i;
        std::string digits = low.substr(i);
        if (!digits.empty() && digits.size() <= 2 && is_digit(digits[0]) &&
            (digits.size() == 1 || is_digit(digits[1])))
            return digits;
    }
    for (std::size_t i = 0; i < n.size();) {
        auto d = utf8::decode_at(n, i);
        char32_t c = d.cp;
        bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        bool other_letter = c >= 0xC0 && c != 0xD7 && c != 0xF7 && !(c >= 0x2000 && c <= 0x2BFF) &&
                            !(c >= 0x3000 && c <= 0x303F) && c != utf8::REPLACEMENT &&
                            !(c >= 0xFE00 && c <= 0xFE6F);
        if (ascii_alnum || other_letter) {
            std::string out;
            utf8::append(out, utf8::upper(c));
            return out;
        }
        i += d.len;
    }
    return "?";
}

std::string speaker_label(const std::string& who) {
    if (who.size() >= 2 && who.size() <= 4 && (who[0] == 's' || who[0] == 'S') &&
        who.find_first_not_of("0123456789", 1) == std::string::npos)
        return "Speaker " + std::to_string(std::stoi(who.substr(1)));
    return who;
}

std::string short_time(const std::optional<Moment>& moment) {
    if (!moment) return "";
    return time_text(moment->hour, moment->minute);
}

std::string clock(double secs) {
    // Beyond any meeting's length the conversion to a whole number would be undefined.
    long s = (std::isfinite(secs) && secs > 0) ? static_cast<long>(std::min(secs, 1e9)) : 0;
    if (s < 3600) return strf("%ld:%02ld", s / 60, s % 60);
    return strf("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
}

std::vector<Turn> turns(const Json& lines, const NameOf& name_of) {
    std::vector<Turn> out;
    double last_at = 0;
    if (!lines.is_array()) return out;
    for (const auto& line : lines) {
        std::string who = text_of(line, "who");
        double at = number_of(line, "at").value_or(0);
        std::string text = text_of(line, "text");
        if (!out.empty() && out.back().who == who && at - last_at < JOIN_SECS) {
            out.back().text += " " + text;
            last_at = at;
            continue;
        }
        std::string name =
            name_of ? name_of(who, text_of(line, "name")) : plain_name(who, text_of(line, "name"));
        out.push_back({who, name, at, text});
        last_at = at;
    }
    return out;
}

std::string plain_name(const std::string& who, const std::string& name) {
    return name.empty() || name == who ? speaker_label(who) : name;
}

std::string transcript_text(const Json& lines, const NameOf& name_of) {
    std::string out;
    for (const auto& t : turns(lines, name_of)) {
        if (!out.empty()) out += "\n";
        out += "[" + clock(t.at) + "] " + t.name + ": " + t.text;
    }
    return out;
}

std::string notes_text(const std::string& notes) {
    std::string out;
    for (const auto& [name, items] : parse_notes(notes)) {
        out += name + "\n";
        for (const auto& item : items) {
            if (name == "About")
                out += item + "\n";
            else if (name == "Action items")
                out += "[ ] " + item + "\n";
            else
                out += "- " + item + "\n";
        }
        out += "\n";
    }
    return trim(out);
}

std::optional<Moment> local(const std::string& started_utc) {
    int y, mo, d, h, mi, s;
    char tail;
    if (started_utc.size() != 19 || started_utc[4] != '-' || started_utc[7] != '-' ||
        started_utc[10] != ' ' || started_utc[13] != ':' || started_utc[16] != ':')
        return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (!is_digit(started_utc[i])) return std::nullopt;
    if (std::sscanf(started_utc.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    std::time_t t = static_cast<std::time_t>(days_from_civil(y, mo, d)) * 86400 + h * 3600 + mi * 60 + s;
    std::tm lt{};
    if (!localtime_r(&t, &lt)) return std::nullopt;
    return moment_of(lt);
}

int tz_minutes() {
    std::time_t now = std::time(nullptr);
    std::tm lt{};
    if (!localtime_r(&now, &lt)) return 0;
    return static_cast<int>(lt.tm_gmtoff / 60);
}

Date today_local() {
    std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    return Date{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday};
}

std::string day_label(const std::optional<Moment>& moment, const Date& today) {
    if (!moment) return "Earlier";
    long diff = days_from_civil(today.year, today.month, today.day) -
                days_from_civil(moment->year, moment->month, moment->day);
    if (diff == 0) return "Today";
    if (diff == 1) return "Yesterday";
    if (diff >= 2 && diff <= 6) {
        long wd =
            (days_from_civil(moment->year, moment->month, moment->day) % 7 + 11) % 7;  // 1970-01-01: Thursday
        return WEEKDAYS[wd];
    }
    return date_text(moment->year != today.year ? moment->year : 0, moment->month, moment->day, false);
}

std::string length(std::optional<double> secs) {
    double s = secs && std::isfinite(*secs) ? *secs : 0;
    long mins = static_cast<long>(std::nearbyint(s / 60));
    if (mins < 1) return "under 1 min";
    if (mins < 60) return strf("%ld min", mins);
    return strf("%ld h %02ld min", mins / 60, mins % 60);
}

std::string title_of(const Json& meeting) {
    std::string t = trim(text_of(meeting, "title"));
    if (!t.empty()) return t;
    std::string app = text_of(meeting, "app");
    return app.empty() ? "Meeting" : "Meeting in " + app;
}

std::string meta_line(const Json& meeting) {
    std::vector<std::string> parts;
    if (auto m = local(text_of(meeting, "started"))) {
        int year = m->year == today_local().year ? 0 : m->year;  // the year only when not this one
        parts.push_back(date_text(year, m->month, m->day, false) + ", " + time_text(m->hour, m->minute));
    }
    parts.push_back(length(number_of(meeting, "secs")));
    std::string app = text_of(meeting, "app");
    if (!app.empty()) parts.push_back(app);
    std::string out;
    for (auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += " \xC2\xB7 ";
        out += p;
    }
    return out;
}

std::vector<std::pair<std::string, std::vector<Json>>> grouped(const std::vector<Json>& meetings,
                                                               const Date& today) {
    std::vector<std::pair<std::string, std::vector<Json>>> out;
    for (const auto& m : meetings) {
        std::string label = day_label(local(text_of(m, "started")), today);
        if (!out.empty() && out.back().first == label)
            out.back().second.push_back(m);
        else
            out.push_back({label, {m}});
    }
    return out;
}

}  // namespace ambrel::meetings
