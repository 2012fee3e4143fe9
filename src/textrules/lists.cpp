/*
 * Turns text that holds a list into numbered or bulleted lines. lists tries the sources in turn:
 * lines that already carry markers, spoken labels such as "number two,", numbers written inside
 * one line, and last a spoken request, which requested handles. Both kinds of label become Mark
 * ranges, from which lay_out cuts the items, the intro before them and the text after them. The
 * finished layout passes through re_mark, which swaps the markers when the line above a block asks
 * for bullets or numbers.
 */
#include "textrules/lists.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "textrules/detail.h"
#include "textrules/scan.h"
#include "textrules/sentences.h"
#include "textrules/utf8.h"

namespace ambrel {

using namespace textrules;

namespace {

constexpr std::size_t NO = std::string_view::npos;

// A list label as byte offsets. start takes in leading connectors, and end lies past the spaces
// after the label, where the item begins, so an item runs from one mark's end to the next mark's
// start.
struct Mark {
    std::size_t start, end;
    int count;
};

constexpr std::string_view CONNECTORS[] = {"and",     "then",   "also", "so",       "okay",   "ok",
                                           "finally", "lastly", "next", "secondly", "thirdly"};
constexpr std::string_view COUNT_WORDS[] = {"one", "two",   "three", "four", "five",
                                            "six", "seven", "eight", "nine", "ten"};
constexpr std::string_view NAMING[] = {"the", "this", "that", "these", "those", "my",
                                       "our", "your", "his",  "her",   "their", "its"};

// , . : ; ! ? en dash, em dash, hyphen: the byte length of one at i, or 0.
std::size_t label_mark(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    if (one_of(s[i], ",.:;!?-")) return 1;
    if (s.substr(i, 3) == "\u2013" || s.substr(i, 3) == "\u2014") return 3;
    return 0;
}

// "number", a count and its marks, at p.
std::optional<Mark> number_part(std::string_view s, std::size_t p) {
    if (!ilit(s, p, "number")) return std::nullopt;
    std::size_t q = p + 6;
    if (q >= s.size() || !is_ws(s[q])) return std::nullopt;
    q = skip_ws(s, q);
    int count = 0;
    std::size_t e = NO;
    for (std::size_t k = 0; k < std::size(COUNT_WORDS) && e == NO; ++k)
        if ((e = iword(s, q, COUNT_WORDS[k])) != NO) count = static_cast<int>(k) + 1;
    // Ten in figures needs its own test, as the next one takes a single digit; word_at keeps "100"
    // from being read as 10.
    if (e == NO && s.substr(q, 2) == "10" && !word_at(s, q + 2)) e = q + 2, count = 10;
    if (e == NO && q < s.size() && s[q] >= '1' && s[q] <= '9' && !word_at(s, q + 1))
        e = q + 1, count = s[q] - '0';
    if (e == NO) return std::nullopt;
    std::size_t r = skip_ws(s, e), run = r;
    for (std::size_t n; (n = label_mark(s, run)) > 0;) run += n;
    // At least one mark must follow the count, and then a space or the end of the text: "number
    // two, eggs" has a label, "number one thing" and "number 3.5" have none.
    if (run == r || (run < s.size() && !is_ws(s[run]))) return std::nullopt;
    return Mark{p, skip_ws(s, run), count};
}

// Takes up to two connectors before the number part, as in "and then number two,", by calling
// itself one level deeper. The returned start stays at the first connector, so that "and then" is
// not left at the end of the item before.
std::optional<Mark> label_at(std::string_view s, std::size_t p, int depth = 0) {
    if (depth < 2) {
        for (std::string_view c : CONNECTORS) {
            if (!ilit(s, p, c)) continue;
            std::size_t q = p + c.size();
            std::size_t a = skip_ws(s, q), next = NO;
            if (a < s.size() && s[a] == ',') {
                if (a + 1 < s.size() && is_ws(s[a + 1])) next = skip_ws(s, a + 1);
            } else if (a > q) {
                next = a;
            }
            if (next == NO) continue;
            if (auto m = label_at(s, next, depth + 1)) return Mark{p, m->end, m->count};
        }
    }
    return number_part(s, p);
}

std::vector<Mark> label_matches(std::string_view s) {
    std::vector<Mark> out;
    for (std::size_t p = 0; p < s.size();) {
        if (is_alpha(s[p]) && !word_before(s, p)) {
            if (auto m = label_at(s, p)) {
                out.push_back(*m);
                p = m->end;
                continue;
            }
        }
        ++p;
    }
    return out;
}

bool label_position(std::string_view s, std::size_t start) {
    // A label must open the text or follow a mark or a line break, so the one in "we live at
    // number two, upstairs" is not used.
    std::string_view before = rstrip_blanks(s.substr(0, start));
    return before.empty() || one_of(before.back(), ".!?:;,\n");
}

std::vector<Mark> labels(std::string_view s) {
    std::vector<Mark> taken;
    int expected = 1;
    for (const Mark& m : label_matches(s)) {
        // Labels out of turn are passed over and stay in the text: the counts 1, 3, 2 give marks
        // for 1 and 2.
        if (m.count == expected && label_position(s, m.start)) {
            taken.push_back(m);
            ++expected;
        }
    }
    return taken;
}

// "1. eggs 2. milk" inside a line.
std::vector<Mark> inline_marks(std::string_view s) {
    std::vector<Mark> taken;
    int expected = 1;
    for (std::size_t p = 0; p < s.size();) {
        bool at = is_digit(s[p]) && (p == 0 || one_of(s[p - 1], " \t\n\r:"));
        std::size_t d = p;
        while (at && d < s.size() && is_digit(s[d])) ++d;
        // A marker is one or two digits, a dot or bracket and a blank, so "3.5" and "2024." are
        // none. The limit also keeps std::stoi within range.
        if (!at || d - p > 2 || d >= s.size() || !one_of(s[d], ".)") || d + 1 >= s.size() ||
            !is_blank(s[d + 1])) {
            ++p;
            continue;
        }
        std::size_t e = skip_blanks(s, d + 1);
        if (e >= s.size() || is_ws(s[e])) {
            ++p;
            continue;
        }
        int number = std::stoi(std::string(s.substr(p, d - p)));
        if (number == expected) {
            // The first marker must open the text or follow a colon, a sentence end or a line
            // break, so "add 1. eggs" starts no list.
            if (number == 1) {
                std::string_view before = rstrip_blanks(s.substr(0, p));
                if (before.empty() || one_of(before.back(), ":.!?\n")) {
                    taken.push_back({p, e, number});
                    ++expected;
                }
            } else {
                // taken holds something here, because expected passes 1 only when the first marker
                // is stored. A line break between two items ends the search; a list that already
                // has a line per item is left to existing_list_line.
                if (s.substr(taken.back().end, p - taken.back().end).find('\n') != NO) break;
                taken.push_back({p, e, number});
                ++expected;
            }
        }
        p = e;
    }
    if (taken.size() < 2) taken.clear();
    return taken;
}

// One line with a marker and text after it is enough. Unlike block_marker, this accepts indented
// lines and numbers of more than two digits.
bool existing_list_line(std::string_view s) {
    for (std::size_t line = 0; line < s.size();) {
        std::size_t i = line;
        while (i < s.size() && s[i] != '\n' && is_ws(s[i])) ++i;
        std::size_t m = i;
        while (m < s.size() && is_digit(s[m])) ++m;
        if (m > i) {
            m = (m < s.size() && one_of(s[m], ".)")) ? m + 1 : NO;
        } else if (i < s.size() && one_of(s[i], "-*")) {
            m = i + 1;
        } else if (s.substr(i, 3) == "\u2022") {
            m = i + 3;
        } else {
            m = NO;
        }
        if (m != NO && m < s.size() && is_ws(s[m])) {
            std::size_t t = skip_ws(s, m);
            if (t < s.size()) return true;
        }
        std::size_t nl = s.find('\n', line);
        if (nl == NO) break;
        line = nl + 1;
    }
    return false;
}

// The marker of a list-block line ("12.", "3)", "-", "*", "•") and the spaces after it: its length, or 0.
std::size_t block_marker(std::string_view line) {
    std::size_t m = 0;
    while (m < line.size() && m < 3 && is_digit(line[m])) ++m;
    if (m > 0) {
        // The loop above reads up to three digits so that a third can be refused here: "12. eggs"
        // gives 4, "123. eggs" gives 0.
        if (m > 2 || m >= line.size() || !one_of(line[m], ".)")) return 0;
        ++m;
    } else if (!line.empty() && one_of(line[0], "-*")) {
        m = 1;
    } else if (starts_with(line, "\u2022")) {
        m = 3;
    } else {
        return 0;
    }
    std::size_t e = skip_blanks(line, m);
    if (e == m || e >= line.size() || is_ws(line[e])) return 0;
    return e;
}

// A marker request at p: "1." for numbers, "-" for bullets, with its end.
std::pair<std::string_view, std::size_t> marker_request_at(std::string_view s, std::size_t p) {
    if (ilit(s, p, "bullet")) {
        std::size_t q = p + 6;
        for (std::string_view tail : {"s", "ed"})
            if (ilit(s, q, tail) && !word_at(s, q + tail.size())) return {"-", q + tail.size()};
        // Spaces, tabs and hyphens may part the two words, so "bullet points" and "bullet-point"
        // both match.
        std::size_t r = q;
        while (r < s.size() && one_of(s[r], " \t-")) ++r;
        if (r > q)
            for (std::string_view w : {"point", "points", "pointed", "list", "form"})
                if (std::size_t e = iword(s, r, w); e != NO) return {"-", e};
    }
    if (std::size_t e = iword(s, p, "numbered"); e != NO) return {"1.", e};
    for (auto [first, second] : {std::pair{"with", "numbers"}, {"number", "them"}, {"number", "these"}}) {
        if (!ilit(s, p, first)) continue;
        std::size_t q = p + std::string_view(first).size();
        std::size_t r = skip_blanks(s, q);
        if (r == q) continue;
        if (std::size_t e = iword(s, r, second); e != NO) return {"1.", e};
    }
    return {"", NO};
}

bool after_naming_word(std::string_view before) {
    std::string_view b = rstrip_blanks(before);
    // Without a blank there is no separate word in front of the request. With one, "the numbered
    // list" is taken as the mention of a list and not as a request.
    if (b.size() == before.size()) return false;
    for (std::string_view w : NAMING) {
        if (b.size() < w.size()) continue;
        std::size_t at = b.size() - w.size();
        if (ilit(b, at, w) && !word_before(b, at)) return true;
    }
    return false;
}

// Searches the whole clause in front of a request, so "not as bullets" and "how many bullet
// points" ask for no marker.
bool negated(std::string_view clause) {
    static constexpr std::string_view NEGATIONS[] = {"don't",   "dont", "don\u2019t", "not",   "no",  "never",
                                                     "without", "many", "more",       "fewer", "less"};
    for (std::size_t p = 0; p < clause.size(); ++p) {
        if (!is_alpha(clause[p]) || word_before(clause, p)) continue;
        for (std::string_view n : NEGATIONS)
            if (!n.empty() && iword(clause, p, n) != NO) return true;
        for (auto [first, second] : {std::pair{"do", "not"}, {"instead", "of"}, {"rather", "than"}}) {
            std::size_t q = iword(clause, p, first);
            if (q == NO || q >= clause.size() || !is_ws(clause[q])) continue;
            if (iword(clause, skip_ws(clause, q), second) != NO) return true;
        }
    }
    return false;
}

// A mark or the word "but" opens a new clause, so in "no numbers but bullets" the "no" does not
// reach "bullets".
std::string_view last_clause(std::string_view before) {
    std::size_t cut = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (one_of(before[i], ",.;:!?"))
            cut = i + 1;
        else if (is_alpha(before[i]) && !word_before(before, i) && iword(before, i, "but") != NO)
            cut = i + 3;
    }
    return before.substr(cut);
}

std::string_view marker_asked(std::string_view lead) {
    std::string_view sent = lead.substr(sentence_start(lead, lead.size()));
    std::string_view asked;
    for (std::size_t p = 0; p < sent.size();) {
        if (is_alpha(sent[p]) && !word_before(sent, p)) {
            auto [marker, end] = marker_request_at(sent, p);
            if (end != NO) {
                std::string_view before = sent.substr(0, p);
                // The last request that stands wins; one that is merely named or is negated leaves
                // the earlier answer in place.
                if (!after_naming_word(before) && !negated(last_clause(before))) asked = marker;
                p = end;
                continue;
            }
        }
        ++p;
    }
    return asked;
}

// A full stop is left on, because lay_out tells from it whether the items are sentences.
std::string_view trim_item(std::string_view item) {
    item = strip_ws(item);
    while (!item.empty() && (is_ws(item.back()) || item.back() == ',' || item.back() == ';'))
        item.remove_suffix(1);
    return item;
}

// Splits closing remarks off the end of the last item: (item, remark).
std::pair<std::string, std::string> split_closing(std::string_view item) {
    std::vector<std::string_view> sentences;
    std::size_t start = 0;
    for (std::size_t i = 0; i < item.size(); ++i) {
        if (one_of(item[i], ".!?") && i + 1 < item.size() && is_ws(item[i + 1])) {
            sentences.push_back(item.substr(start, i + 1 - start));
            start = skip_ws(item, i + 1);
            i = start - 1;
        }
    }
    sentences.push_back(item.substr(start));
    std::size_t keep = sentences.size();
    while (keep > 1 && closing_remark(sentences[keep - 1])) --keep;
    if (keep == sentences.size()) return {std::string(item), std::string()};
    auto join = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t k = from; k < to; ++k) {
            if (k > from) out += ' ';
            out.append(sentences[k]);
        }
        return out;
    };
    return {join(0, keep), upper_first(join(keep, sentences.size()))};
}

std::string intro_of(std::string_view intro) {
    std::string_view t = intro;
    std::size_t e = t.size();
    while (e > 0 && is_ws(t[e - 1])) --e;
    // e looks past one closing mark to find "first"; without that word the intro keeps its mark.
    // "We need: first," becomes "We need:" and a line break.
    if (e > 0 && one_of(t[e - 1], ",.:")) --e;
    for (std::string_view w : {"firstly", "first"}) {
        if (e >= w.size() && ilit(t, e - w.size(), w) && !word_before(t, e - w.size())) {
            t = t.substr(0, e - w.size());
            break;
        }
    }
    t = rstrip_blanks(t);
    bool has = false;
    for (char c : t) has = has || is_alnum(c);
    if (!has) return {};
    std::string out(t);
    if (out.back() != '\n') out += '\n';
    return out;
}

std::string lay_out(const std::string& s, const std::vector<Mark>& marks) {
    std::vector<std::string> items;
    std::string tail;
    for (std::size_t k = 0; k < marks.size(); ++k) {
        std::size_t from = marks[k].end;
        std::size_t to = k + 1 < marks.size() ? marks[k + 1].start : s.size();
        std::string_view item = std::string_view(s).substr(from, to - from);
        item.remove_prefix(std::min(item.size(), skip_ws(item, 0)));
        // No label closes the last item, so a line break does, and the rest of the text follows
        // the list as tail.
        if (k + 1 == marks.size()) {
            std::size_t nl = item.find('\n');
            if (nl != NO) {
                tail = std::string(item.substr(nl));
                item = item.substr(0, nl);
            }
        }
        item = trim_item(item);
        // A label with nothing after it gives up the whole layout and returns the text as it came.
        if (item.empty()) return s;
        items.emplace_back(item);
    }
    auto [last, remark] = split_closing(items.back());
    if (!remark.empty()) {
        items.back() = last;
        tail = "\n" + remark + tail;
    }
    // One item that ends as a sentence makes the others do so too: "eggs." and "milk" become "1.
    // Eggs." and "2. Milk."
    bool any_end = false;
    for (auto& item : items) {
        item = capital_item(item);
        any_end = any_end || one_of(item.back(), ".!?");
    }
    if (any_end)
        for (auto& item : items)
            if (!one_of(item.back(), ".!?\")") && !ends_with(item, "\u201D")) item += '.';
    std::string out = intro_of(std::string_view(s).substr(0, marks.front().start));
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) out += '\n';
        out += std::to_string(k + 1) + ". " + items[k];
    }
    out += tail;
    return re_mark(out);
}

}  // namespace

namespace textrules {

bool has_label(std::string_view text) {
    return !label_matches(text).empty();
}

std::string capital_item(std::string_view item) {
    std::size_t n = 0;
    if (item.empty()) return {};
    decode_at(item, 0, &n);
    // Looks for a capital beyond the first character of the first word: "xPort cable" comes back
    // unchanged, "eggs" becomes "Eggs".
    for (std::size_t i = n; i < item.size() && !is_ws(item[i]);) {
        std::size_t len = 0;
        if (is_upper_cp(decode_at(item, i, &len))) return std::string(item);
        i += len;
    }
    return upper_first(item);
}

// Goes through the lines in runs. Two or more marker lines in a row take the marker asked for in
// the nearest line above that is not empty: "Make it bullets:" over "1. eggs" and "2. milk" gives
// "- eggs" and "- milk". Other lines are copied, and new numbers start from 1 in each run.
std::string re_mark(std::string_view s) {
    std::vector<std::string_view> lines;
    for (std::size_t i = 0;;) {
        std::size_t nl = s.find('\n', i);
        lines.push_back(s.substr(i, nl == NO ? NO : nl - i));
        if (nl == NO) break;
        i = nl + 1;
    }
    std::string out;
    std::size_t offset = 0;  // byte offset of line k in s
    for (std::size_t k = 0; k < lines.size();) {
        std::size_t run = k;
        while (run < lines.size() && block_marker(lines[run]) > 0) ++run;
        std::string_view marker;
        if (run - k >= 2) {
            std::string_view before = s.substr(0, offset);
            while (!before.empty() && before.back() == '\n') before.remove_suffix(1);
            std::size_t nl = before.rfind('\n');
            marker = marker_asked(nl == NO ? before : before.substr(nl + 1));
        }
        std::size_t end = std::max(run, k + 1);
        for (std::size_t j = k; j < end; ++j) {
            if (j) out += '\n';
            if (!marker.empty()) {
                out += marker == "-" ? std::string("- ") : std::to_string(j - k + 1) + ". ";
                out.append(lines[j].substr(block_marker(lines[j])));
            } else {
                out.append(lines[j]);
            }
            offset += lines[j].size() + 1;
        }
        k = end;
    }
    return out;
}

}  // namespace textrules

std::string as_asked(std::string_view text) {
    return re_mark(valid_utf8(text));
}

std::string lists(std::string_view text) {
    if (text.empty()) return std::string(text);
    std::string valid = valid_utf8(text);
    std::string s;  // no spaces or tabs before a line break
    for (char c : valid) {
        if (c == '\n')
            while (!s.empty() && is_blank(s.back())) s.pop_back();
        s += c;
    }
    std::vector<Mark> inline_ = inline_marks(s);
    // Text that already stands in list lines has only its markers changed, so that its items are
    // not numbered a second time. Markers found within one line rule this out, since such text
    // still has to be laid out.
    if (inline_.empty() && existing_list_line(s)) return re_mark(s);
    std::vector<Mark> spoken = labels(s);
    // Spoken labels go before written numbers when both are found. requested comes last, and its
    // "- " lines can still become numbers in re_mark.
    if (spoken.size() >= 2) return lay_out(s, spoken);
    if (inline_.size() >= 2) return lay_out(s, inline_);
    return re_mark(requested(s));
}

}  // namespace ambrel
