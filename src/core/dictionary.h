// The Dictionary entry syntax: "Name" or "Name = heard1, heard2".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ambrel {

struct DictionaryEntry {
    std::string name;
    std::vector<std::string> heard;
    bool operator==(const DictionaryEntry&) const = default;
};

DictionaryEntry parse_dictionary_line(const std::string& line);  // empty name: nothing
std::vector<DictionaryEntry> dictionary_entries(const std::vector<std::string>& lines);
std::vector<std::string> dictionary_names(const std::vector<std::string>& lines);

}  // namespace ambrel
