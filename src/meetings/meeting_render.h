// The text rules every meeting view shares, free of any window: the notes format, action items,
// speaker turns, clipboard texts, local times, day headings, lengths and titles.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace ambrel::meetings {

inline const std::vector<std::string>& SECTIONS() {
    static const std::vector<std::string> s = {"About", "Action items", "Key points", "Decisions",
                                               "Open questions"};
    return s;
}
inline constexpr double JOIN_SECS = 30;

// A moment in this computer's local time.
struct Moment {
    int year = 1970, month = 1, day = 1;  // month 1..12
    int hour = 0, minute = 0, second = 0;
    int weekday = 4;  // 0 = Sunday
};

struct Date {
    int year = 1970, month = 1, day = 1;
};

struct Turn {
    std::string who;
    std::string name;
    double at = 0;
    std::string text;
};

using Section = std::pair<std::string, std::vector<std::string>>;
// The name to show for a speaker key, given the line's own name as the fallback.
using NameOf = std::function<std::string(const std::string& who, const std::string& name)>;

std::vector<Section> parse_notes(const std::string& notes);
// Notes in the notes format have a section heading line ("Action items:"); anything else is shown as it came.
bool notes_have_heading(const std::string& notes);
std::pair<std::string, std::string> split_owner(const std::string& item);
std::pair<std::string, std::string> split_due(const std::string& what);
std::string initial(const std::string& name);
// A speaker without a name: "s2" reads "Speaker 2"; other keys as they are.
std::string speaker_label(const std::string& who);
std::string short_time(const std::optional<Moment>& moment);
std::string clock(double secs);
std::vector<Turn> turns(const Json& lines, const NameOf& name_of);
std::string transcript_text(const Json& lines, const NameOf& name_of);
std::string notes_text(const std::string& notes);
std::optional<Moment> local(const std::string& started_utc);
int tz_minutes();
Date today_local();
std::string day_label(const std::optional<Moment>& moment, const Date& today = today_local());
std::string length(std::optional<double> secs);
std::string title_of(const Json& meeting);
std::string meta_line(const Json& meeting);
std::vector<std::pair<std::string, std::vector<Json>>> grouped(const std::vector<Json>& meetings,
                                                               const Date& today = today_local());

// The line's fallback name, or the key itself when there is none.
std::string plain_name(const std::string& who, const std::string& name);

}  // namespace ambrel::meetings
