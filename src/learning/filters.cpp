#include "learning/filters.h"

#include <algorithm>
#include <optional>
#include <string>

#include "learning/learn.h"
#include "learning/shapes.h"
#include "learning/tokens.h"
#include "learning/unicode.h"

namespace ambrel::learning {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Counting is exact when the item only changed capitals.
bool counts_exactly(const Learned& item) {
    return lower(item.spelling) == lower(item.heard_as);
}

}  // namespace

std::size_t count_spelling(std::string_view spelling, std::string_view text, bool exact,
                           const WordList& words) {
    const auto want = split_words(spelling);
    if (want.empty()) return 0;
    std::vector<std::string> want_lower;
    for (const auto& w : want) want_lower.push_back(lower(w));
    auto is_wanted = [&](std::string_view w) {
        return std::find(want_lower.begin(), want_lower.end(), lower(w)) != want_lower.end();
    };

    std::vector<std::optional<std::string>> read;
    for (const auto& tok : tokens(text)) {
        std::optional<std::string> as;
        for (std::string form : {tok.core, word_core(tok.core)}) {
            for (std::string_view tail : {std::string_view("'s"), std::string_view("\u2019s")}) {
                if (ends_with(form, tail) &&
                    is_wanted(std::string_view(form).substr(0, form.size() - tail.size()))) {
                    form.resize(form.size() - tail.size());
                    break;
                }
            }
            if (is_wanted(form)) {
                as = exact ? form : as_name(form, words);
                break;
            }
        }
        read.push_back(std::move(as));
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i + want.size() <= read.size(); ++i) {
        bool all = true;
        for (std::size_t k = 0; k < want.size() && all; ++k) all = read[i + k] && *read[i + k] == want[k];
        if (all) ++count;
    }
    return count;
}

std::vector<Learned> kept_on_the_way(const std::vector<Learned>& items, std::string_view before,
                                     std::string_view now, const std::vector<Learned>& longer,
                                     const WordList& words) {
    std::vector<Learned> out;
    for (const auto& item : items) {
        const std::string prefix = lower(item.spelling) + " ";
        bool part_of_longer = std::any_of(longer.begin(), longer.end(), [&](const Learned& l) {
            return lower(l.spelling).compare(0, prefix.size(), prefix) == 0;
        });
        if (part_of_longer) continue;
        bool exact = counts_exactly(item);
        if (count_spelling(item.spelling, now, exact, words) >
            count_spelling(item.spelling, before, exact, words))
            out.push_back(item);
    }
    return out;
}

std::vector<Learned> typed_on(const std::vector<Learned>& items, std::string_view final_text,
                              std::string_view seen, std::string_view base, const WordList& words) {
    if (seen.empty() || seen == final_text) return items;
    std::vector<Learned> out;
    for (const auto& item : items) {
        bool exact = counts_exactly(item);
        std::size_t in_seen = count_spelling(item.spelling, seen, exact, words);
        bool dropped = in_seen < count_spelling(item.spelling, final_text, exact, words) &&
                       in_seen <= count_spelling(item.spelling, base, exact, words);
        if (!dropped) out.push_back(item);
    }
    return out;
}

}  // namespace ambrel::learning
