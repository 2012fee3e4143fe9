#include "textrules/words.h"

#include <vector>

#include "textrules/scan.h"

namespace ambrel::textrules {

std::string bare(std::string_view word) {
    std::string out;
    for (char c : word) {
        char l = to_lower(c);
        if (is_lower(l) || l == '\'') out += l;
    }
    return out;
}

std::string_view strip_closers(std::string_view w) {
    for (;;) {
        if (ends_with(w, "\u201D"))
            w.remove_suffix(3);
        else if (!w.empty() && (w.back() == '"' || w.back() == '\'' || w.back() == ')'))
            w.remove_suffix(1);
        else
            return w;
    }
}

bool paused(std::string_view word) {
    std::string_view c = strip_closers(word);
    return c.empty() || one_of(c.back(), ".,!?;:");
}

bool filler_shape(std::string_view b) {
    if (b == "mhm") return true;
    std::vector<std::pair<char, std::size_t>> runs;
    for (char c : b) {
        if (!runs.empty() && runs.back().first == c)
            ++runs.back().second;
        else
            runs.emplace_back(c, 1);
    }
    auto shape = [&](std::string_view letters) {
        if (runs.size() != letters.size()) return false;
        for (std::size_t k = 0; k < letters.size(); ++k)
            if (runs[k].first != letters[k]) return false;
        return true;
    };
    if (shape("um") || shape("uh") || shape("hm") || shape("m") || shape("er") || shape("ah")) return true;
    return shape("erm") && runs[2].second == 1;
}

bool real_word(std::string_view word) {
    bool has = false;
    for (char c : word) has = has || is_alnum(c);
    return has && !filler_shape(bare(word));
}

bool abbreviation_word(std::string_view word) {
    std::string_view c = strip_closers(word);
    if (c.empty() || c.back() != '.') return false;
    c.remove_suffix(1);
    if (c.find('.') != std::string_view::npos) return true;
    for (;;) {
        if (starts_with(c, "\u201C"))
            c.remove_prefix(3);
        else if (!c.empty() && (c.front() == '"' || c.front() == '\'' || c.front() == '('))
            c.remove_prefix(1);
        else
            break;
    }
    std::string low;
    for (char ch : c) low += to_lower(ch);
    return in(ABBREVIATIONS, low);
}

}  // namespace ambrel::textrules
