#include "delivery/clip.h"

#include "core/text.h"

namespace ambrel {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The item's text when `line` is a list item line.
std::optional<std::pair<std::string, bool>> item_of(const std::string& line) {
    std::size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    bool numbered = false;
    if (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        if (i >= line.size() || (line[i] != '.' && line[i] != ')')) return std::nullopt;
        ++i;
        numbered = true;
    } else if (i < line.size() && (line[i] == '-' || line[i] == '*')) {
        ++i;
    } else if (line.compare(i, 3, "\xE2\x80\xA2") == 0) {  // the bullet character
        i += 3;
    } else {
        return std::nullopt;
    }
    if (i >= line.size() || !is_space(line[i])) return std::nullopt;
    return std::make_pair(trim(line.substr(i)), numbered);
}

}  // namespace

std::optional<DictatedList> split_list(const std::string& text) {
    std::vector<std::string> lines = split(text, '\n');
    std::vector<std::size_t> at;
    std::vector<std::pair<std::string, bool>> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto item = item_of(lines[i])) {
            at.push_back(i);
            found.push_back(std::move(*item));
        }
    }
    if (found.size() < 2) return std::nullopt;
    for (std::size_t k = 1; k < at.size(); ++k)
        if (at[k] != at[k - 1] + 1) return std::nullopt;
    if (at.back() != lines.size() - 1) return std::nullopt;
    DictatedList out;
    out.lead.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(at.front()));
    for (auto& f : found) out.items.push_back(f.first);
    out.ordered = found.front().second;
    return out;
}

std::string escape_html(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::string list_html(const std::vector<std::string>& lead, const std::vector<std::string>& items, bool ordered) {
    std::string out;
    for (auto& line : lead)
        if (!trim(line).empty()) out += "<p>" + escape_html(line) + "</p>";
    out += ordered ? "<ol>" : "<ul>";
    for (auto& item : items) out += "<li>" + escape_html(item) + "</li>";
    out += ordered ? "</ol>" : "</ul>";
    return out;
}

void copy(Clipboard& clipboard, const std::string& text, const std::optional<std::string>& html, int tries,
          bool private_mark) {
    clipboard.put(text, html, private_mark, tries);
}

}  // namespace ambrel
