#include "meetings/meeting_events.h"

#include <cmath>
#include <cstdint>

#include "core/text.h"

namespace ambrel::meetings {

namespace {

std::string text_at(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

bool whole_id(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= (1ull << 53);
    return v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() <= (1ll << 53);
}

}  // namespace

std::optional<long long> frames_of(const Json& m) {
    auto it = m.find("frames");
    if (it == m.end() || !whole_id(*it)) return std::nullopt;
    return it->get<long long>();
}

std::string line_problem(const Json& line) {
    if (!line.is_object()) return "not an object";
    auto id = line.find("id");
    if (id == line.end() || !whole_id(*id)) return "id";
    auto who = line.find("who");
    if (who == line.end() || !who->is_string() || who->get<std::string>().empty()) return "who";
    auto name = line.find("name");
    if (name != line.end() && !name->is_null() && !name->is_string()) return "name";
    auto at = line.find("at");
    if (at == line.end() || !at->is_number()) return "at";
    double secs = at->get<double>();
    if (!std::isfinite(secs) || secs < 0 || secs > MAX_LINE_AT) return "at";
    auto text = line.find("text");
    if (text == line.end() || !text->is_string() || trim(text->get<std::string>()).empty()) return "text";
    return "";
}

std::string event_problem(const Json& e) {
    std::string type = text_at(e, "type");
    auto is_text = [&](const char* key) { return e.contains(key) && e[key].is_string(); };
    if (type == "line") return line_problem(e);
    if (type == "partial") return !is_text("who") ? "who" : !is_text("text") ? "text" : "";
    if (type == "drop") return e.contains("id") && whole_id(e["id"]) ? "" : "id";
    if (type == "notes") return is_text("text") ? "" : "text";
    return "";
}

Json clean_record(Json record) {
    if (!record.is_object()) return record;
    auto it = record.find("lines");
    if (it == record.end() || !it->is_array()) return record;
    Json kept = Json::array();
    for (auto& l : *it)
        if (line_problem(l).empty()) kept.push_back(l);
    *it = std::move(kept);
    return record;
}

}  // namespace ambrel::meetings
