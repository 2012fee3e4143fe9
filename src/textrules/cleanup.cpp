/*
 * Turns the raw words of a speech engine into finished text. cleanup repairs the UTF-8, replaces
 * ellipses, splits the text into words and cuts off what a spoken cancel takes back. Walk then
 * goes over the remaining words once, writing marks for spoken commands and leaving out fillers
 * and stutters; its as_word decides from the neighbouring words whether "period" or "comma" is
 * meant as an ordinary word. finish closes the gaps that joining leaves and sets capitals. The
 * words are views into one string that cleanup keeps until the end.
 */
#include "textrules/cleanup.h"

#include <algorithm>
#include <vector>

#include "textrules/scan.h"
#include "textrules/utf8.h"
#include "textrules/words.h"

namespace ambrel {

using namespace textrules;

namespace {

struct CommandWord {
    std::string_view said;
    std::string_view writes;
};

// What is said is compared whole with one bare word or with two joined by a space, so an entry of
// three words would not be found.
constexpr CommandWord COMMANDS[] = {
    {"new line", "\n"},
    {"next line", "\n"},
    {"new paragraph", "\n\n"},
    {"next paragraph", "\n\n"},
    {"period", "."},
    {"full stop", "."},
    {"comma", ","},
    {"question mark", "?"},
    {"exclamation mark", "!"},
    {"exclamation point", "!"},
    {"colon", ":"},
    {"semicolon", ";"},
    {"open quote", "\u201C"},
    {"close quote", "\u201D"},
    {"dash", " - "},
};
constexpr std::string_view MARKS = "!,.:;?";

constexpr std::string_view CANCEL_ALONE[] = {"nevermind", "never mind", "cancel that", "delete that",
                                             "scratch that"};
constexpr std::string_view GOES_ON[] = {"off", "out", "away", "from", "into", "onto"};
constexpr std::string_view EMPHASIS[] = {"go",  "no",   "so",   "bye",  "far",   "too",    "way",
                                         "yes", "more", "much", "very", "super", "please", "really"};

// The word lists from here to NAMES_PERIOD help as_word tell a command from the same word used as
// a noun. A word in NOUN_AFTER settles it at once, while one in NOUN_MIDWAY counts only when the
// sentence runs on after the command.
constexpr std::string_view NOUN_AFTER[] = {"a",   "an",  "my",   "its",   "our",
                                           "per", "the", "your", "every", "their"};
constexpr std::string_view NOUN_MIDWAY[] = {"any",  "her",   "his",   "each",  "some",   "that",
                                            "this", "these", "those", "whose", "another"};
constexpr std::string_view SORT_OF[] = {"big",    "huge",    "long",    "brief",    "extra",   "short",
                                        "small",  "stray",   "whole",   "wrong",    "double",  "entire",
                                        "little", "certain", "missing", "extended", "specific"};
constexpr std::string_view KIND_PERIOD[] = {
    "pay",        "class",      "grace",      "lunch",        "trial",       "notice",
    "billing",    "comment",    "cooling",    "holding",      "payment",     "waiting",
    "blackout",   "recovery",   "warranty",   "probation",    "reporting",   "enrollment",
    "evaluation", "incubation", "transition", "introductory", "probationary"};
constexpr std::string_view KIND_COMMA[] = {"oxford", "serial"};
constexpr std::string_view KIND_DASH[] = {"em", "en", "mad"};
constexpr std::string_view EVERYDAY[] = {
    "tax",       "free",      "rest",       "audit",      "lease",       "study",       "fiscal",
    "rental",    "review",    "pricing",    "renewal",    "service",     "contract",    "coverage",
    "retention", "statement", "accounting", "settlement", "promotional", "subscription"};
constexpr std::string_view CONTINUES[] = {
    "ran",    "ends",   "runs",   "began",  "dates",   "ended",   "lasts",   "range",   "begins",  "covers",
    "ending", "lasted", "length", "starts", "covered", "expired", "expires", "started", "starting"};
constexpr std::string_view UNITS[] = {"day", "hour", "week", "year", "month", "minute"};
constexpr std::string_view NUMBER_WORDS[] = {
    "one",    "two",    "three",   "four",   "five",   "six",   "seven", "eight", "nine",   "ten",
    "eleven", "twelve", "fifteen", "twenty", "thirty", "forty", "fifty", "sixty", "ninety", "hundred"};
constexpr std::string_view NAMES_COLON[] = {"exam",   "polyp",   "biopsy",  "cancer",   "health",
                                            "polyps", "cleanse", "surgery", "screening"};
constexpr std::string_view NAMES_COMMA[] = {"splice", "splices", "delimited", "separated"};
constexpr std::string_view NAMES_DASH[] = {"cam", "cams"};
constexpr std::string_view NAMES_PERIOD[] = {"pain", "pains", "cramps", "tracker"};

const std::string_view* command_mark(std::string_view said) {
    for (const CommandWord& c : COMMANDS)
        if (!said.empty() && c.said == said) return &c.writes;
    return nullptr;
}

bool in_kind(std::string_view said, std::string_view prev) {
    if (said == "period") return in(KIND_PERIOD, prev);
    if (said == "comma") return in(KIND_COMMA, prev);
    if (said == "dash") return in(KIND_DASH, prev);
    return false;
}

bool in_names(std::string_view said, std::string_view after) {
    if (said == "colon") return in(NAMES_COLON, after);
    if (said == "comma") return in(NAMES_COMMA, after);
    if (said == "dash") return in(NAMES_DASH, after);
    if (said == "period") return in(NAMES_PERIOD, after);
    return false;
}

// Figures or a listed word: "30" and "thirty" pass, "30th" does not. The empty string is refused
// first because the digit loop would accept it.
bool number_word(std::string_view w) {
    if (w.empty()) return false;
    bool digits = true;
    for (char c : w) digits = digits && is_digit(c);
    return digits || in(NUMBER_WORDS, w);
}

// 30-day, 2-week: digits or letters, a hyphen and a unit, the whole word.
bool hyphen_unit(std::string_view lead) {
    // The first hyphen splits the word: "30-day" gives the unit "day", while "30-days" and
    // "30-day," fail because the rest must be exactly a listed unit.
    std::size_t dash = lead.find('-');
    if (dash == 0 || dash == std::string_view::npos) return false;
    for (std::size_t k = 0; k < dash; ++k)
        if (!is_digit(lead[k]) && !is_lower(to_lower(lead[k]))) return false;
    std::string unit;
    for (char c : lead.substr(dash + 1)) unit += to_lower(c);
    return in(UNITS, unit);
}

// 1/15, 2024-05, 3.5: one to four digits, / . or -, then a digit.
bool dated(std::string_view w) {
    std::size_t d = 0;
    while (d < w.size() && is_digit(w[d])) ++d;
    return d >= 1 && d <= 4 && d + 1 < w.size() && one_of(w[d], "/.-") && is_digit(w[d + 1]);
}

// Small letters, digits and apostrophes of a word ("30-day," -> "30day").
std::string lower_keep_digits(std::string_view w) {
    std::string out;
    for (char c : w) {
        char l = to_lower(c);
        if (is_lower(l) || is_digit(l) || l == '\'') out += l;
    }
    return out;
}

std::string_view strip_quote_marks(std::string_view w) {
    for (bool more = true; more;) {
        more = false;
        for (std::string_view q : {std::string_view("\u201C"), std::string_view("\u201D")}) {
            if (starts_with(w, q)) w.remove_prefix(q.size()), more = true;
            if (ends_with(w, q)) w.remove_suffix(q.size()), more = true;
        }
        if (!w.empty() && one_of(w.front(), "\"'(")) w.remove_prefix(1), more = true;
        if (!w.empty() && one_of(w.back(), "\"'(")) w.remove_suffix(1), more = true;
    }
    return w;
}

// One pass over the words that writes the marks and drops fillers and stutters. It holds views, so
// the text they point into must outlive it. bare_ shares its indexes with words_, and real_after_
// has one entry more.
class Walk {
  public:
    explicit Walk(std::vector<std::string_view> words) : words_(std::move(words)) {
        std::size_t n = words_.size();
        bare_.reserve(n);
        for (auto w : words_) bare_.push_back(bare(w));
        // The extra false entry at n lets as_word ask about the index after a command that ends
        // the text. The backward loop then carries the presence of a real word to the indexes
        // before it.
        real_after_.assign(n + 1, false);
        for (std::size_t i = n; i-- > 0;) real_after_[i] = real_after_[i + 1] || real_word(words_[i]);
    }

    std::string run() {
        std::vector<std::string> out;
        std::size_t n = words_.size();
        for (std::size_t i = 0; i < n;) {
            const std::string_view* mark = nullptr;
            std::size_t len = 0;
            if (i + 1 < n && (mark = command_mark(two(i))) && !as_word(i, 2)) {
                len = 2;
            } else if ((mark = command_mark(bare_[i])) && !as_word(i, 1)) {
                len = 1;
            }
            if (len) {
                // The spoken mark takes the place of the engine's.
                if (mark->size() == 1 && one_of((*mark)[0], MARKS) && !out.empty()) {
                    // In "Hello, comma world" the engine's comma goes and the spoken one is
                    // written alone. Line breaks, quotes and dashes leave the earlier mark, and an
                    // abbreviation keeps its dot, which belongs to the word.
                    std::string& last = out.back();
                    if (real_word(last) && one_of(last.back(), ".,!?;:") && !abbreviation_word(last))
                        last.pop_back();
                }
                out.emplace_back(*mark);
                i += len;
                continue;
            }
            std::string_view w = words_[i];
            const std::string& b = bare_[i];
            if (in(FILLERS, b)) {
                // The comma that led into a filler goes with it, so "well," followed by a filler
                // and "yes" becomes "well yes".
                if (!out.empty() && !out.back().empty() && out.back().back() == ',') out.back().pop_back();
            } else if (!(out.size() && stutter(w, b, out.back()))) {
                out.emplace_back(w);
            }
            ++i;
        }
        std::string joined;
        for (std::size_t k = 0; k < out.size(); ++k) {
            if (k) joined += ' ';
            joined += out[k];
        }
        return joined;
    }

  private:
    std::string two(std::size_t i) const { return bare_[i] + " " + bare_[i + 1]; }

    bool stutter(std::string_view w, const std::string& b, const std::string& last) const {
        // last is the latest piece written, so a repeat with a filler in between is still found.
        // "the the" loses one; words in EMPHASIS stay doubled, and a repeat after a pause stays
        // unless it is the same abbreviation, whose own dot can look like a pause.
        if (b.empty() || b != bare(last) || in(EMPHASIS, b)) return false;
        return !paused(last) || (abbreviation_word(last) && last == w);
    }

    bool is_command_at(std::size_t k) const {
        if (k >= words_.size()) return false;
        return command_mark(bare_[k]) || (k + 1 < words_.size() && command_mark(two(k)));
    }

    // True when the command of n words at i is an ordinary word of the sentence.
    bool as_word(std::size_t i, std::size_t n) const {
        std::string said = n == 1 ? bare_[i] : two(i);
        std::string_view last = words_[i + n - 1];
        std::size_t nx = i + n;
        bool has_next = nx < words_.size();
        std::string_view closed = strip_closers(last);
        bool last_paused = paused(last);
        // ends means that nothing real follows or that the command's own last word closes a
        // sentence. stops is wider: it also holds when the next word is another command or starts
        // with a capital. Several rules below ask for more proof of a noun in these cases.
        bool ends = !real_after_[nx] || closed.empty() || one_of(closed.back(), ".!?");
        bool stops = ends || (!last_paused && has_next && (is_command_at(nx) || starts_upper(words_[nx])));

        std::string_view lead = i > 0 ? words_[i - 1] : std::string_view();
        // In "Plan A period" the A is a name and no article, so it must not make "period" a noun.
        // As the first word, or after a pause, it still counts as an article.
        bool letter = i >= 2 && strip_quote_marks(lead) == "A" && !paused(words_[i - 2]);
        // The chain breaks at a pause: once prev is empty, prev2 and prev3 are too, so the rules
        // do not reach back over it. prev2 keeps its digits because number_word needs them, as in
        // "30 day period".
        std::string prev = (i > 0 && !paused(lead) && !letter) ? bare_[i - 1] : std::string();
        std::string prev2 = (!prev.empty() && i >= 2 && !paused(words_[i - 2]))
                                ? lower_keep_digits(words_[i - 2])
                                : std::string();
        std::string prev3 =
            (!prev2.empty() && i >= 3 && !paused(words_[i - 3])) ? bare_[i - 3] : std::string();
        std::string after = (has_next && !last_paused) ? bare_[nx] : std::string();

        if (in(NOUN_AFTER, prev)) return true;
        if (in(NOUN_MIDWAY, prev) && !stops) return true;
        if (in(SORT_OF, prev) && (in(NOUN_AFTER, prev2) || (in(NOUN_MIDWAY, prev2) && !stops))) return true;
        // "trial period" is a noun when more of the sentence follows, or at its end after an
        // article, as in "the trial period".
        if (in_kind(said, prev) && (!ends || in(NOUN_AFTER, prev2))) return true;
        // These words are too common to settle it alone: "contract period" needs a follower such
        // as "ended" or "1/15".
        if (said == "period" && in(EVERYDAY, prev) && !stops &&
            (in(CONTINUES, after) || (has_next && !last_paused && dated(words_[nx]))))
            return true;
        // "30 day period" is a noun in mid-sentence, and at the end when an article stands before
        // the number.
        if (in(UNITS, prev) && number_word(prev2) && (!stops || in(NOUN_AFTER, prev3))) return true;
        if (!prev.empty() && hyphen_unit(lead) && (!stops || in(NOUN_AFTER, prev2))) return true;
        if (after == "of" || in_names(said, after)) return true;
        return false;
    }

    std::vector<std::string_view> words_;
    std::vector<std::string> bare_;
    std::vector<bool> real_after_;  // a real word stands at this index or later
};

std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        std::size_t n = 1;
        // Decodes whole characters, so a space of several bytes can part words too; n is the
        // character's length in bytes. The words are views into s.
        char32_t cp = decode_at(s, i, &n);
        if (is_space_cp(cp)) {
            if (start != std::string_view::npos) words.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += n;
    }
    if (start != std::string_view::npos) words.push_back(s.substr(start));
    return words;
}

// from must not be empty: the search would then match at the same place for ever. The text put in
// is not searched again.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t i = 0;
    for (std::size_t k; (k = s.find(from, i)) != std::string_view::npos; i = k + from.size()) {
        out.append(s.substr(i, k - i));
        out.append(to);
    }
    out.append(s.substr(i));
    return out;
}

// Where the spoken words start after the cancels; npos when nothing is typed.
std::size_t after_cancel(const std::vector<std::string_view>& words) {
    std::vector<std::size_t> real;
    std::string joined;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (!real_word(words[k])) continue;
        if (!real.empty()) joined += ' ';
        joined += bare(words[k]);
        real.push_back(k);
    }
    if (in(CANCEL_ALONE, joined)) return std::string_view::npos;
    constexpr std::string_view PAUSE = ".,!?;:";
    // Runs from the end, so the latest cancel wins. "Buy milk. Scratch that. Buy eggs." returns 4,
    // which leaves "Buy eggs."; a pair at the very end leaves nothing to type.
    for (std::size_t r = real.size(); r-- > 1;) {
        std::size_t s = real[r - 1], t = real[r];
        if (bare(words[s]) != "scratch" || bare(words[t]) != "that") continue;
        if (r == real.size() - 1) return std::string_view::npos;
        char before = r >= 2 ? words[real[r - 2]].back() : '\0';
        char after = words[t].back();
        bool goes_on = in(GOES_ON, bare(words[real[r + 1]]));
        bool after_mark = one_of(after, PAUSE);
        // At the start of a sentence the pair cancels unless the sentence runs on, as in "scratch
        // that off the list". Within a sentence it needs a pause on both sides, as in "milk,
        // scratch that, eggs".
        if ((r == 1 || one_of(before, ".!?")) && !(!after_mark && goes_on)) return t + 1;
        if (r >= 2 && one_of(before, ",;:") && after_mark) return t + 1;
    }
    return 0;
}

// Finishing the joined text: punctuation spacing, line breaks, repeated marks, capitals.
std::string finish(std::string_view s) {
    // The passes build on one another. Gaps before marks go first, because Walk's joining puts a
    // space there: "Hello , world" becomes "Hello, world". A line break in front of a mark goes as
    // well.
    constexpr std::string_view PUNCT = ".,!?;:";
    std::string a;  // whitespace before a mark goes
    for (std::size_t i = 0; i < s.size();) {
        if (is_ws(s[i])) {
            std::size_t j = skip_ws(s, i);
            if (!(j < s.size() && one_of(s[j], PUNCT))) a.append(s.substr(i, j - i));
            i = j;
        } else {
            a += s[i++];
        }
    }
    std::string b;  // a space after a mark that runs into a letter
    for (std::size_t i = 0; i < a.size(); ++i) {
        b += a[i];
        bool next_letter = i + 1 < a.size() && is_alpha(a[i + 1]);
        if (!next_letter) continue;
        // A dot needs two small letters before it and a capital after it: "done.Then" is parted,
        // while "example.com" and "U.S." stay whole. "3:30" is untouched because no letter follows
        // the colon.
        if (one_of(a[i], ",!?;:") ||
            (a[i] == '.' && i >= 2 && is_lower(a[i - 1]) && is_lower(a[i - 2]) && is_upper(a[i + 1])))
            b += ' ';
    }
    std::string c;  // no spaces or tabs around a line break
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (b[i] == '\n') {
            while (!c.empty() && is_blank(c.back())) c.pop_back();
            c += '\n';
            i = skip_blanks(b, i + 1) - 1;
        } else {
            c += b[i];
        }
    }
    std::string d;  // runs of spaces become one, ends trimmed
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (is_blank(c[i])) {
            std::size_t j = skip_blanks(c, i);
            d += (j - i >= 2) ? std::string(" ") : std::string(1, c[i]);
            i = j - 1;
        } else {
            d += c[i];
        }
    }
    std::string_view dv = d;
    while (!dv.empty() && is_blank(dv.front())) dv.remove_prefix(1);
    // The ends lose their spaces and tabs but not line breaks, so a dictated "new line" at either
    // end is kept.
    dv = rstrip_blanks(dv);
    std::string e;  // "!!" -> "!"
    for (char ch : dv)
        if (!(one_of(ch, ".!?,") && !e.empty() && e.back() == ch)) e += ch;
    // Capitals at the start, after a line break and after a sentence end.
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (!is_lower(e[i])) continue;
        bool line_start = i == 0 || e[i - 1] == '\n';
        std::size_t mark = std::string::npos;
        if (!line_start) {
            std::size_t j = i;
            while (j > 0 && is_ws(e[j - 1])) --j;
            // Steps back over the gap before the letter. No gap means the middle of a word, and a
            // gap without a sentence end before it means the middle of a sentence.
            if (j == i || j == 0 || !one_of(e[j - 1], ".!?")) continue;
            mark = j - 1;
        }
        std::size_t k = i + 1;
        while (k < e.size() && is_lower(e[k])) ++k;
        if (k < e.size() && is_upper(e[k])) continue;  // xPort, eLedger
        if (mark != std::string::npos && e[mark] == '.') {
            // p.m., e.g., U.S.: groups of one or two letters each with a dot.
            std::size_t w = mark;
            while (w > 0 && !is_ws(e[w - 1])) --w;
            std::string_view word = std::string_view(e).substr(w, mark + 1 - w);
            for (;;) {
                if (starts_with(word, "\u201C"))
                    word.remove_prefix(3);
                else if (!word.empty() && one_of(word.front(), "\"'("))
                    word.remove_prefix(1);
                else
                    break;
            }
            std::size_t groups = 0, p = 0;
            bool shape = true;
            while (p < word.size() && shape) {
                std::size_t q = p;
                while (q < word.size() && is_alpha(word[q])) ++q;
                // "p.m." gives two groups, so the next word stays small; "ok." gives one group and
                // "done." breaks the shape, so the word after either gets its capital.
                if (q - p < 1 || q - p > 2 || q >= word.size() || word[q] != '.') shape = false;
                p = q + 1;
                ++groups;
            }
            if (shape && groups >= 2) continue;
        }
        e[i] = to_upper(e[i]);
    }
    return e;
}

}  // namespace

std::optional<std::string> cleanup(std::string_view raw) {
    // text must not change once it is split, because the words and Walk hold views into it.
    // Ellipses become spaces before that, so "wait...what" is two words and the dots are not taken
    // for a sentence end.
    std::string text = valid_utf8(raw);
    text = replace_all(text, "...", " ");
    text = replace_all(text, "\u2026", " ");
    std::vector<std::string_view> words = split_words(text);
    std::size_t from = after_cancel(words);
    if (from == std::string_view::npos) return std::nullopt;
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(from));
    return finish(Walk(std::move(words)).run());
}

}  // namespace ambrel
