#include "core/dictionary.h"

#include "core/text.h"

namespace ambrel {

DictionaryEntry parse_dictionary_line(const std::string& line) {
    DictionaryEntry e;
    if (trim(line).empty()) return e;
    auto eq = line.find('=');
    e.name = trim(line.substr(0, eq));
    if (e.name.empty() || eq == std::string::npos) return e;
    for (auto& form : split(line.substr(eq + 1), ',')) {
        auto t = trim(form);
        if (!t.empty()) e.heard.push_back(std::move(t));
    }
    return e;
}

std::vector<DictionaryEntry> dictionary_entries(const std::vector<std::string>& lines) {
    std::vector<DictionaryEntry> out;
    for (auto& line : lines) {
        auto e = parse_dictionary_line(line);
        if (!e.name.empty()) out.push_back(std::move(e));
    }
    return out;
}

std::vector<std::string> dictionary_names(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (auto& e : dictionary_entries(lines)) names.push_back(e.name);
    return names;
}

}  // namespace ambrel
