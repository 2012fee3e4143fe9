/*
 * Works out what a person's edit to pasted words teaches. learn cuts away what the two texts share
 * at both ends, places the paste with paste_span or else locate_words, and collects the word swaps
 * inside it from edit_steps. Each swap then passes through a chain of tests that ends in a learned
 * pair or a reason. Positions are token indexes in half-open ranges, and those found in a cut-out
 * stretch are shifted back to the whole text before use.
 */
#include "learning/learn.h"

#include <algorithm>
#include <unordered_set>

#include "core/text.h"
#include "learning/likeness.h"
#include "learning/name_tests.h"
#include "learning/shapes.h"
#include "learning/tokens.h"
#include "learning/unicode.h"

namespace ambrel::learning {

namespace {

constexpr double LOCATE_COVER = 0.6;      // share of the pasted words a loose match must cover
constexpr std::size_t LOCATE_SPREAD = 2;  // a loose match spans at most this many times the pasted words

bool equal_at(const std::vector<std::string>& field, std::size_t i, const std::vector<std::string>& words) {
    return std::equal(words.begin(), words.end(), field.begin() + static_cast<std::ptrdiff_t>(i));
}

// [2, 5) and [4, 9) share 1, and ranges that only touch share 0. The comparison keeps the unsigned
// subtraction from wrapping when they lie apart.
std::size_t overlap(std::size_t a1, std::size_t a2, std::size_t b1, std::size_t b2) {
    std::size_t lo = std::max(a1, b1), hi = std::min(a2, b2);
    return hi > lo ? hi - lo : 0;
}

bool same_apart_from_case(const std::vector<std::string>& a, std::size_t a1, std::size_t a2,
                          const std::vector<std::string>& b, std::size_t b1, std::size_t b2) {
    if (a2 - a1 != b2 - b1) return false;
    for (std::size_t k = 0; k < a2 - a1; ++k)
        if (lower(a[a1 + k]) != lower(b[b1 + k])) return false;
    return true;
}

// The words joined by spaces, with "=" and "," made spaces and runs of spaces made one.
std::string heard_as_of(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    std::string joined = join_words(words, from, to);
    std::string out;
    for (char c : joined) {
        if (c == '=' || c == ',') c = ' ';
        bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        if (space) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return trim(out);
}

struct Candidate {
    std::size_t a1, a2, b1, b2;
};

struct Known {
    std::unordered_set<std::string> names;  // trimmed, in small letters
    std::unordered_set<std::string> keys;   // non-empty keys
    // Empty keys are never stored, so a spelling that yields no key can match only by name.
    bool has(const std::string& spelling) const {
        return names.count(lower(spelling)) > 0 || keys.count(spelling_key(spelling)) > 0;
    }
};

Known known_sets(const std::vector<std::string>& known) {
    Known k;
    for (const auto& name : known) {
        std::string t = trim(name);
        k.names.insert(lower(t));
        if (auto key = spelling_key(t); !key.empty()) k.keys.insert(std::move(key));
    }
    return k;
}

}  // namespace

std::string as_name(std::string_view word, const WordList& words) {
    // english answers true for every word when the list is empty, so without a list no word gets a
    // capital.
    if (all_lower(word) && !is_web_address(word) && !english(word, words)) return upper_first(word);
    return std::string(word);
}

std::string as_name(const std::vector<std::string>& words, const WordList& list) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(as_name(w, list));
    return join_words(out);
}

std::optional<Span> locate_words(const std::vector<std::string>& pasted,
                                 const std::vector<std::string>& field, std::optional<Span> near) {
    const std::size_t n = pasted.size();
    if (n == 0 || field.empty()) return std::nullopt;
    std::optional<std::size_t> last;
    if (field.size() >= n) {
        // Testing before the decrement lets the unsigned i reach 0 without wrapping. The search
        // runs backwards, so without near the first hit is the latest copy.
        for (std::size_t i = field.size() - n + 1; i-- > 0;) {
            if (!equal_at(field, i, pasted)) continue;
            if (!last) last = i;
            if (!near) break;
            std::size_t a = near->first, b = near->last;
            // The copy shares a word with the edit, has an empty edit inside it, or has one right
            // at its end. For a copy at [3, 5), words added at 5 touch it and words added at 3
            // don't.
            bool touches = (i < b && a < i + n) || (a == b && i + n == a);
            if (touches) return Span{i, i + n};
        }
    }
    if (last) return Span{*last, *last + n};

    // With no exact copy, scattered matches will do if they cover enough of the paste and lie
    // close together. For 5 pasted words at least 3 must match, within a stretch of at most 10
    // words.
    auto blocks = matching_blocks(field, pasted);
    if (blocks.empty()) return std::nullopt;
    std::size_t covered = 0;
    for (const auto& b : blocks) covered += b.size;
    if (static_cast<double>(covered) < LOCATE_COVER * static_cast<double>(n)) return std::nullopt;
    Span span{blocks.front().a, blocks.back().a + blocks.back().size};
    if (span.last - span.first > LOCATE_SPREAD * n) return std::nullopt;
    return span;
}

std::optional<Span> locate(std::string_view inserted, std::string_view field, std::optional<Span> near) {
    return locate_words(lower_cores(tokens(inserted)), lower_cores(tokens(field)), near);
}

// What before doesn't share with pre at the front or back is taken as the paste. From "call bob"
// to "call ann bob", head and tail are 1 each, which leaves "ann" at [1, 2).
std::optional<Span> paste_span(std::string_view inserted, std::string_view before, std::string_view pre) {
    auto pasted = lower_cores(tokens(inserted));
    auto b = lower_cores(tokens(before));
    auto p = lower_cores(tokens(pre));
    const std::size_t n = pasted.size();
    std::size_t head = 0;
    while (head < b.size() && head < p.size() && b[head] == p[head]) ++head;
    std::size_t tail = 0;
    // The tail may use only what the head left of the shorter text. Otherwise a repeated word
    // could count at both ends, and with equal texts added would wrap below zero.
    std::size_t room = std::min(b.size(), p.size()) - head;
    while (tail < room && b[b.size() - 1 - tail] == p[p.size() - 1 - tail]) ++tail;
    std::size_t added = b.size() - tail - head;
    if (static_cast<double>(added) < LOCATE_COVER * static_cast<double>(n) || added > LOCATE_SPREAD * n)
        return std::nullopt;
    std::vector<std::string> stretch(b.begin() + static_cast<std::ptrdiff_t>(head),
                                     b.begin() + static_cast<std::ptrdiff_t>(head + added));
    auto found = locate_words(pasted, stretch);
    if (!found) return std::nullopt;
    return Span{found->first + head, found->last + head};
}

std::vector<std::string> swapped_forms(std::string_view key) {
    std::vector<std::string> out;
    if (key.size() < 4) return out;
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
        // Swapping equal characters would give back the key itself. "anna" gives only "nana" and
        // "anan".
        if (key[i] == key[i + 1]) continue;
        std::string s(key);
        std::swap(s[i], s[i + 1]);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<Learned> learn(std::string_view inserted, std::optional<std::string_view> before,
                           std::optional<std::string_view> now, const std::vector<std::string>& known,
                           const WordList& words, std::vector<std::string>* why,
                           std::optional<std::string_view> pre) {
    auto because = [&](const char* r) {
        if (why) why->emplace_back(r);
    };
    if (inserted.empty() || !before || !now || *before == *now) return {};

    const auto btoks = tokens(*before);
    const auto ntoks = tokens(*now);
    // Positions among the cores serve as token positions further down, in sentence_start and
    // CandidatePlace, so cores has to give one entry for each token.
    const auto bw = cores(btoks);
    const auto nw = cores(ntoks);
    std::size_t p = 0;
    while (p < bw.size() && p < nw.size() && bw[p] == nw[p]) ++p;
    std::size_t q = 0;
    const std::size_t room = std::min(bw.size(), nw.size()) - p;
    while (q < room && bw[bw.size() - 1 - q] == nw[nw.size() - 1 - q]) ++q;
    const std::size_t b_end = bw.size() - q, n_end = nw.size() - q;

    std::optional<Span> span;
    // With pre, the paste is placed by what was added to the box, not by a search that could meet
    // an equal copy elsewhere. Failing that, the edited stretch helps to choose between copies.
    if (pre) span = paste_span(inserted, *before, *pre);
    if (!span) span = locate_words(lower_cores(tokens(inserted)), lower_cores(btoks), Span{p, b_end});
    if (!span) {
        because(reason::NOT_FOUND);
        return {};
    }
    const std::size_t s = span->first, e = span->last, n = e - s;

    std::vector<std::string> old_mid(bw.begin() + static_cast<std::ptrdiff_t>(p),
                                     bw.begin() + static_cast<std::ptrdiff_t>(b_end));
    std::vector<std::string> new_mid(nw.begin() + static_cast<std::ptrdiff_t>(p),
                                     nw.begin() + static_cast<std::ptrdiff_t>(n_end));
    std::size_t changed = 0, deleted = 0;
    std::vector<Candidate> candidates;
    for (const auto& step : edit_steps(old_mid, new_mid)) {
        std::size_t a1 = step.a1 + p, a2 = step.a2 + p, b1 = step.b1 + p, b2 = step.b2 + p;
        switch (step.kind) {
            case StepKind::equal:
                break;
            case StepKind::replace:
                // Words equal apart from case are cut from both ends, down to one on each side:
                // "the castro" to "The Kestra" keeps castro and Kestra. A change of case alone
                // stays whole, or "kestra fin" to "Kestra Fin" would shrink to its last word.
                if (!same_apart_from_case(bw, a1, a2, nw, b1, b2)) {
                    while (a2 - a1 > 1 && b2 - b1 > 1 && lower(bw[a1]) == lower(nw[b1])) ++a1, ++b1;
                    while (a2 - a1 > 1 && b2 - b1 > 1 && lower(bw[a2 - 1]) == lower(nw[b2 - 1])) --a2, --b2;
                }
                // Only old words inside the paste count as changed. A swap that reaches past its
                // edge still adds to the count but can't become a candidate.
                changed += overlap(a1, a2, s, e);
                if (s <= a1 && a2 <= e && a2 - a1 >= 1 && a2 - a1 <= 3 && b2 - b1 >= 1 && b2 - b1 <= 2)
                    candidates.push_back({a1, a2, b1, b2});
                break;
            case StepKind::remove:
                deleted += overlap(a1, a2, s, e);
                break;
            case StepKind::insert:
                // Words added right before the first pasted word or right after the last leave the
                // paste unchanged. No old word is touched here, so the new ones are counted.
                if (s < a1 && a1 < e) changed += b2 - b1;
                break;
        }
    }
    if (changed == 0) {
        because(deleted > 0 ? reason::ONLY_DELETED : reason::NO_CHANGE);
        return {};
    }
    // A found span of 4 words may have 3 changed ones, by the floor, since 0.6 of it is 2.4; a
    // span of 10 may have 6.
    if (static_cast<double>(changed) >
        std::max(static_cast<double>(MAX_CHANGED_FLOOR), MAX_CHANGED * static_cast<double>(n))) {
        because(reason::REWRITTEN);
        return {};
    }
    if (candidates.empty()) {
        because(reason::NO_SWAP);
        return {};
    }

    const Known k = known_sets(known);
    std::vector<Learned> out;
    std::unordered_set<std::string> learned;  // spellings learned in this call, in small letters
    auto fresh = [&](const std::string& spelling) {
        return !k.has(spelling) && !learned.count(lower(spelling));
    };
    // A candidate stops at the first test it fails and leaves one reason, so why can hold reasons
    // even when other candidates were learned.
    for (const auto& c : candidates) {
        std::vector<std::string> heard(bw.begin() + static_cast<std::ptrdiff_t>(c.a1),
                                       bw.begin() + static_cast<std::ptrdiff_t>(c.a2));
        std::vector<std::string> typed(nw.begin() + static_cast<std::ptrdiff_t>(c.b1),
                                       nw.begin() + static_cast<std::ptrdiff_t>(c.b2));
        std::string spelling = as_name(typed, words);
        std::string heard_as = heard_as_of(bw, c.a1, c.a2);

        if (spelling.find_first_of("=,") != std::string::npos || letters(spelling).size() < 2) {
            because(reason::NOT_A_WORD);
            continue;
        }
        if (!fresh(spelling)) {
            because(reason::KNOWN);
            continue;
        }
        const std::string heard_key = spelling_key(heard_as);
        auto swaps = swapped_forms(spelling_key(spelling));
        // Stops a spelling that is one swap of neighbours away from a known name, such as "Kesrta"
        // beside "Kestra". A swapped form equal to the heard key is passed over, so a change made
        // to the known spelling itself isn't stopped here.
        if (std::any_of(swaps.begin(), swaps.end(),
                        [&](const std::string& f) { return f != heard_key && k.keys.count(f) > 0; })) {
            because(reason::SLIP_OF_KNOWN);
            continue;
        }
        if (slip_over_everyday(typed, heard, words)) {
            because(reason::SLIP_OVER_EVERYDAY);
            continue;
        }
        if (!looks_like_term(typed, heard, sentence_start(ntoks, *now, c.b1), words)) {
            // An everyday word can still be learned together with the name before it. The pair is
            // a new spelling, so it needs its own fresh and not_a_name tests; pair_with_name has
            // already tested the likeness.
            auto pair =
                pair_with_name(typed, heard_as, CandidatePlace{btoks, ntoks, *now, c.a1, c.b1}, words);
            if (pair && fresh(pair->spelling) &&
                !not_a_name(split_words(pair->spelling), split_words(pair->heard_as), words)) {
                learned.insert(lower(pair->spelling));
                out.push_back(std::move(*pair));
            } else {
                because(reason::EVERYDAY);
            }
            continue;
        }
        if (auto no = not_a_name(typed, heard, words)) {
            if (why) why->push_back(*no);
            continue;
        }
        if (!alike(heard_as, spelling)) {
            because(reason::TOO_DIFFERENT);
            continue;
        }
        learned.insert(lower(spelling));
        out.push_back(Learned{spelling, heard_as});
    }
    return out;
}

}  // namespace ambrel::learning
