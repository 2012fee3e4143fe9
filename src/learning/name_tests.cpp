/*
 * Decides whether typed words can be a name or term, or are everyday words, typing slips or other
 * poor candidates. english is the base: it joins the built-in COMMON set with the word list passed
 * in, and the slip and term tests build on it. learn asks slip_over_everyday, looks_like_term and
 * not_a_name in that order, and tries pair_with_name for words that don't look like a term. With
 * an empty list english takes every word for everyday, so several tests check for that case
 * themselves.
 */
#include "learning/name_tests.h"

#include <algorithm>

#include "learning/likeness.h"
#include "learning/shapes.h"
#include "learning/unicode.h"

namespace ambrel::learning {

// Entries are in small letters, so a word must be lowered before the lookup. The set counts even
// when the word list is empty, and looks_like_term turns down words that are all in it, whatever
// their capitals.
const std::unordered_set<std::string_view> COMMON = {
    "a",        "about",     "above",   "after",    "again",   "against",   "all",       "almost",
    "also",     "always",    "am",      "an",       "and",     "another",   "any",       "anyone",
    "anything", "are",       "around",  "as",       "ask",     "at",        "away",      "back",
    "bad",      "be",        "because", "been",     "before",  "being",     "below",     "best",
    "better",   "between",   "big",     "both",     "but",     "by",        "call",      "called",
    "came",     "can",       "cannot",  "could",    "day",     "did",       "different", "do",
    "does",     "doing",     "done",    "down",     "during",  "each",      "early",     "either",
    "else",     "enough",    "even",    "ever",     "every",   "few",       "find",      "first",
    "for",      "found",     "from",    "full",     "further", "get",       "give",      "go",
    "going",    "good",      "got",     "great",    "had",     "has",       "have",      "having",
    "he",       "her",       "here",    "hers",     "him",     "his",       "how",       "however",
    "i",        "if",        "in",      "into",     "is",      "it",        "its",       "just",
    "keep",     "kind",      "know",    "last",     "later",   "least",     "left",      "less",
    "let",      "like",      "little",  "long",     "look",    "lot",       "made",      "make",
    "many",     "may",       "me",      "might",    "more",    "most",      "much",      "must",
    "my",       "myself",    "need",    "never",    "new",     "next",      "no",        "nor",
    "not",      "nothing",   "now",     "of",       "off",     "often",     "oh",        "ok",
    "okay",     "old",       "on",      "once",     "one",     "only",      "or",        "other",
    "our",      "out",       "over",    "own",      "part",    "people",    "place",     "please",
    "put",      "quite",     "rather",  "really",   "right",   "said",      "same",      "saw",
    "say",      "see",       "seem",    "she",      "should",  "show",      "since",     "so",
    "some",     "something", "soon",    "still",    "such",    "sure",      "take",      "tell",
    "than",     "thank",     "thanks",  "that",     "the",     "their",     "theirs",    "them",
    "then",     "there",     "these",   "they",     "thing",   "things",    "think",     "this",
    "those",    "though",    "through", "time",     "to",      "today",     "too",       "took",
    "two",      "under",     "until",   "up",       "upon",    "us",        "use",       "used",
    "very",     "want",      "was",     "way",      "we",      "well",      "went",      "were",
    "what",     "when",      "where",   "which",    "while",   "who",       "whole",     "whom",
    "whose",    "why",       "will",    "with",     "within",  "without",   "work",      "would",
    "yes",      "yet",       "you",     "your",     "yours",   "sadly",     "yeah",      "yep",
    "hi",       "hello",     "bye",     "monday",   "tuesday", "wednesday", "thursday",  "friday",
    "saturday", "sunday",    "january", "february", "march",   "april",     "june",      "july",
    "august",   "september", "october", "november", "december"};

// Looked up in small letters too. "were" and "well" aren't here, so not_a_name doesn't take them
// for "we're" and "we'll".
const std::unordered_set<std::string_view> NO_APOSTROPHE = {
    "youre",   "youve",   "youll",    "youd",   "dont",    "didnt",   "doesnt",  "im",     "ive",
    "isnt",    "cant",    "wont",     "wasnt",  "werent",  "arent",   "hasnt",   "havent", "hadnt",
    "couldnt", "wouldnt", "shouldnt", "mustnt", "neednt",  "theyre",  "theyve",  "theyll", "theyd",
    "weve",    "thats",   "whats",    "hes",    "shes",    "itll",    "thatll",  "theres", "heres",
    "wheres",  "whos",    "aint",     "yall",   "couldve", "wouldve", "shouldve"};

// Indexed by letter - 'a', so the rows must stay in alphabetical order and the index must come
// from a small ASCII letter. A row holds keys near that letter on a QWERTY keyboard: the ones that
// may have been meant.
const std::array<std::string_view, 26> NEAR_KEYS = {
    "qwsz",    // a
    "ghvn",    // b
    "dfxv",    // c
    "ersfxc",  // d
    "wrsd",    // e
    "rtdgcv",  // f
    "tyfhvb",  // g
    "yugjbn",  // h
    "uojk",    // i
    "uihknm",  // j
    "iojlm",   // k
    "opk",     // l
    "jkn",     // m
    "hjbm",    // n
    "ipkl",    // o
    "ol",      // p
    "wa",      // q
    "etdf",    // r
    "weadzx",  // s
    "ryfg",    // t
    "yihj",    // u
    "fgcb",    // v
    "qeas",    // w
    "sdzc",    // x
    "tugh",    // y
    "asx",     // z
};

namespace {

bool ascii_letters(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

bool small_ascii_letters(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < 'a' || c > 'z') return false;
    return true;
}

// ASCII letters, all small after the first.
bool written_as_everyday(std::string_view s) {
    if (!ascii_letters(s)) return false;
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i] < 'a' || s[i] > 'z') return false;
    return true;
}

bool common(std::string_view lower_word) {
    return COMMON.count(lower_word) > 0;
}

bool listed(std::string_view lower_word, const WordList& words) {
    return common(lower_word) || words.contains(lower_word);
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // The search goes on after the text just put in, so a replacement is never replaced again.
    // from must not be empty, or the loop wouldn't end.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Expects small letters and straight apostrophes, as english prepares them. A digit anywhere makes
// a word everyday, "table's" passes if "table" is listed, and so does a word with a full stop that
// isn't a web address.
bool english_lower(const std::string& w, const WordList& words) {
    if (words.empty() || listed(w, words)) return true;
    std::size_t len = 0;
    for (std::size_t i = 0; i < w.size(); i += len)
        if (is_decimal(decode_at(w, i, len))) return true;
    if (auto ap = w.find('\''); ap != std::string::npos && listed(w.substr(0, ap), words)) return true;
    if (w.find('-') != std::string::npos) {
        bool all = true;
        // Empty parts, as after a trailing hyphen, are skipped and don't make the word fail. The
        // parts hold no hyphen, so the recursion goes one level deep.
        for (std::size_t i = 0; i <= w.size() && all;) {
            std::size_t h = w.find('-', i);
            if (h == std::string::npos) h = w.size();
            if (h > i) all = english_lower(w.substr(i, h - i), words);
            i = h + 1;
        }
        if (all) return true;
    }
    return w.find('.') != std::string::npos && !is_web_address(w);
}

// Two neighbouring different letters exchanged, or one letter of a doubled pair dropped.
std::vector<std::string> slips_of(const std::string& w) {
    std::vector<std::string> out;
    // "tabel" gives "atbel", "tbael", "taebl" and "table"; "happy" gives "hapy" among others. It
    // swaps bytes, so w must be ASCII, which typo_of_everyday checks first.
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        if (w[i] != w[i + 1]) {
            std::string s = w;
            std::swap(s[i], s[i + 1]);
            out.push_back(std::move(s));
        } else {
            out.push_back(w.substr(0, i) + w.substr(i + 1));
        }
    }
    return out;
}

// A sum of two ratios, from 0 to 2, so it can be compared with another such sum but not with
// MIN_RATIO.
double likeness(std::string_view a, std::string_view b) {
    return ratio(letters(a), letters(b)) + ratio(sound(a), sound(b));
}

bool same_letter_twice(std::string_view w) {
    std::size_t l1 = 0, l2 = 0;
    if (w.empty()) return false;
    char32_t a = decode_at(w, 0, l1);
    if (l1 >= w.size()) return false;
    char32_t b = decode_at(w, l1, l2);
    // The two decoded lengths must fill the word, which means exactly two characters, however many
    // bytes they take.
    if (l1 + l2 != w.size() || !is_alpha(a) || !is_alpha(b)) return false;
    std::string sa, sb;
    append_utf8(sa, a);
    append_utf8(sb, b);
    return lower(sa) == lower(sb);
}

}  // namespace

bool english(std::string_view word, const WordList& words) {
    // Both forms of the apostrophe must lead to the same lookup.
    return english_lower(replace_all(lower(word), "\u2019", "'"), words);
}

bool typo_of_everyday(std::string_view word, const std::vector<std::string>& heard, const WordList& words) {
    std::string w = lower(word);
    if (w.size() < 3 || !small_ascii_letters(w)) return false;
    auto slips = slips_of(w);
    auto is_slip = [&](const std::string& s) {
        return std::find(slips.begin(), slips.end(), s) != slips.end();
    };
    // A slip of a word that was heard needs only three letters, as with "teh" over "the". english
    // accepts any word when the list is empty, so this part works without one.
    for (const auto& h : heard) {
        std::string hl = letters(h);
        if (is_slip(hl) && english(hl, words)) return true;
    }
    // With no heard word behind it, a slip has to lead to a listed word, and that takes four
    // letters and a list to look in.
    if (w.size() < 4 || words.empty()) return false;
    return std::any_of(slips.begin(), slips.end(), [&](const std::string& s) { return listed(s, words); });
}

bool slip_over_everyday(const std::vector<std::string>& new_words, const std::vector<std::string>& heard,
                        const WordList& words) {
    if (new_words.size() != 1 || heard.size() != 1) return false;
    const std::string& w = new_words[0];
    if (w.size() < SLIP_MIN_LETTERS || !small_ascii_letters(w)) return false;
    if (words.empty() || english(w, words)) return false;
    const std::string& h = heard[0];
    if (!written_as_everyday(h)) return false;
    std::string hl = lower(h);
    if (!listed(hl, words)) return false;
    // The same sound points to a word misheard, not mistyped, so the later tests get to judge it.
    if (sound(w) == sound(h)) return false;
    double own = likeness(w, h);
    // Tries nearby keys for every letter but the first and last. "hiuse" typed over "horse" can
    // become "house", whose letters score 0.8 against "horse" where those of "hiuse" score 0.6.
    // The heard word itself doesn't count as the word meant.
    for (std::size_t i = 1; i + 1 < w.size(); ++i) {
        for (char k : NEAR_KEYS[static_cast<std::size_t>(w[i] - 'a')]) {
            std::string c = w;
            c[i] = k;
            if (c != hl && listed(c, words) && likeness(c, h) >= own) return true;
        }
    }
    return false;
}

bool looks_like_term(const std::vector<std::string>& new_words, const std::vector<std::string>& heard,
                     bool at_start, const WordList& words) {
    if (new_words.empty()) return false;
    // Comes before the test of shape, so that "OK" isn't taken for a term.
    if (std::all_of(new_words.begin(), new_words.end(),
                    [](const std::string& w) { return common(lower(w)); }))
        return false;
    if (std::any_of(new_words.begin(), new_words.end(), [](const std::string& w) { return is_term_word(w); }))
        return true;
    auto plain = [&](const std::string& w) { return english(w, words) || typo_of_everyday(w, heard, words); };
    if (std::all_of(new_words.begin(), new_words.end(),
                    [](const std::string& w) { return begins_upper(w); })) {
        // Inside a sentence, capitals on all words are enough. At its start they prove little, so
        // the heard words must have begun with a capital and other letters, and some new word must
        // be neither everyday nor a slip of one.
        if (!at_start) return true;
        return !heard.empty() && begins_upper(heard[0]) && letters(heard[0]) != letters(new_words[0]) &&
               !std::all_of(new_words.begin(), new_words.end(), plain);
    }
    std::vector<std::string> heard_lower;
    for (const auto& h : heard) heard_lower.push_back(lower(h));
    // Only some words have a capital here. One is enough if it isn't common, wasn't heard in any
    // case and doesn't open the sentence.
    for (std::size_t i = 0; i < new_words.size(); ++i) {
        const std::string& w = new_words[i];
        std::string wl = lower(w);
        if (begins_upper(w) && !common(wl) &&
            std::find(heard_lower.begin(), heard_lower.end(), wl) == heard_lower.end() &&
            !(i == 0 && at_start))
            return true;
    }
    // Small letters make a term only through a word that is neither everyday nor a slip. With an
    // empty list every word is plain, so the answer is then false.
    return !std::all_of(new_words.begin(), new_words.end(), plain);
}

std::optional<std::string> not_a_name(const std::vector<std::string>& new_words_in,
                                      const std::vector<std::string>& heard_in, const WordList& words) {
    std::vector<std::string> nw, hw;
    for (const auto& w : new_words_in) nw.push_back(word_core(w));
    for (const auto& w : heard_in) hw.push_back(word_core(w));
    if (nw.empty()) return std::nullopt;

    if (nw.size() > 1) {
        // A common word at an edge is let through if the same word, in the same case, was heard at
        // that edge. "the Orvandi" typed for "orvandy" is stopped.
        bool first_edge = common(lower(nw.front())) && (hw.empty() || nw.front() != hw.front());
        bool last_edge = common(lower(nw.back())) && (hw.empty() || nw.back() != hw.back());
        if (first_edge || last_edge) return "an everyday word at its edge";
    }
    // If the first word alone is closer to the one heard than both together, the second was added,
    // as in "Orvandi table" for "orvandy". A true split, such as "Kestra fin" for "kestrafin", is
    // closer as a pair and goes on.
    if (nw.size() == 2 && hw.size() == 1 && small_ascii_letters(nw[1]) && english(nw[1], words) &&
        !words.empty() && similarity(hw[0], nw[0]) > similarity(hw[0], nw[0] + " " + nw[1]))
        return "a word typed in after the name";
    if (nw.size() != 1) return std::nullopt;

    const std::string& w = nw[0];
    // All capitals pass this test and the next, since "IM" or "AA" can be an abbreviation.
    if (NO_APOSTROPHE.count(lower(w)) && !all_upper(w)) return "a contraction without its apostrophe";
    if (same_letter_twice(w) && !all_upper(w)) return "too short for a name";
    if (hw.size() == 1) {
        std::string wl = letters(w), hl = letters(hw[0]);
        // A final s on both is dropped before the prefix test. "reps" isn't a prefix of "reports",
        // but "rep" is one of "report" and three letters shorter.
        if (!wl.empty() && !hl.empty() && wl.back() == 's' && hl.back() == 's') {
            wl.pop_back();
            hl.pop_back();
        }
        if (!wl.empty() && hl.compare(0, wl.size(), wl) == 0 && hl.size() >= wl.size() + SHORT_BY)
            return "a shortening of the word heard";
    }
    return std::nullopt;
}

std::optional<Learned> pair_with_name(const std::vector<std::string>& new_words, std::string_view heard_as,
                                      const CandidatePlace& place, const WordList& words) {
    // At 0 there is no word before the candidate to pair with. Below, a position equal to the size
    // is allowed, as only the token before it is read.
    if (new_words.size() != 1 || place.old_at == 0 || place.new_at == 0) return std::nullopt;
    if (place.old_at > place.before.size() || place.new_at > place.now.size()) return std::nullopt;
    const std::string& name = place.before[place.old_at - 1].core;
    if (name != place.now[place.new_at - 1].core) return std::nullopt;
    // An everyday word is no name even in the shape of a term ("I", "OK").
    if (common(lower(name))) return std::nullopt;
    // A capital that opens a sentence doesn't show a name, while a term word counts anywhere.
    bool named = is_term_word(name) ||
                 (begins_upper(name) && !sentence_start(place.now, place.now_text, place.new_at - 1));
    if (!named) return std::nullopt;
    // english alone would accept any word if the list were empty.
    if (!english(new_words[0], words) || words.empty()) return std::nullopt;
    if (!alike(heard_as, new_words[0])) return std::nullopt;
    // "Kestra fault" corrected to "Kestra vault" gives these two phrases. The new word stays as
    // typed, without the capital rule of as_name.
    return Learned{name + " " + new_words[0], name + " " + std::string(heard_as)};
}

}  // namespace ambrel::learning
