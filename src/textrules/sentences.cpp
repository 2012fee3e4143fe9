#include "textrules/sentences.h"

#include <initializer_list>

#include "textrules/scan.h"
#include "textrules/words.h"

namespace ambrel::textrules {

namespace {

constexpr std::size_t NO = std::string_view::npos;

bool closer_at(std::string_view s, std::size_t i, std::size_t* len) {
    if (i < s.size() && one_of(s[i], "\"')")) return *len = 1, true;
    if (s.substr(i, 3) == "\u201D" || s.substr(i, 3) == "\u2019") return *len = 3, true;
    return false;
}

// The non-whitespace run that ends just after byte `last`.
std::string_view word_ending_at(std::string_view s, std::size_t last) {
    std::size_t w = last + 1;
    while (w > 0 && !is_ws(s[w - 1])) --w;
    return s.substr(w, last + 1 - w);
}

// Pattern pieces over one sentence: each takes a position and gives the end of its match or NO.
struct Pat {
    std::string_view s;

    std::size_t ws1(std::size_t p) const {
        if (p == NO || p >= s.size() || !is_ws(s[p])) return NO;
        return skip_ws(s, p);
    }
    // Words of `phrase` (single spaces) with runs of whitespace between them, case-insensitive.
    std::size_t phrase(std::size_t p, std::string_view phrase_) const {
        if (p == NO) return NO;
        for (std::size_t k = 0; k < phrase_.size(); ++k) {
            if (phrase_[k] == ' ') {
                p = ws1(p);
                if (p == NO) return NO;
            } else {
                if (p >= s.size() || to_lower(s[p]) != phrase_[k]) return NO;
                ++p;
            }
        }
        return p;
    }
    std::size_t alt(std::size_t p, std::initializer_list<std::string_view> options) const {
        for (auto o : options) {
            std::size_t e = phrase(p, o);
            if (e != NO) return e;
        }
        return NO;
    }
    // A whole word ends here.
    bool bound(std::size_t p) const { return p != NO && !word_at(s, p); }
    // Only these marks, then nothing but whitespace.
    bool only(std::size_t p, std::string_view marks) const {
        if (p == NO) return false;
        while (p < s.size() && one_of(s[p], marks)) ++p;
        return skip_ws(s, p) == s.size();
    }
    // One word with no whitespace or . ! ? , in it.
    std::size_t plain_word(std::size_t p) const {
        std::size_t e = p;
        while (e < s.size() && !is_ws(s[e]) && !one_of(s[e], ".!?,")) ++e;
        return e > p ? e : NO;
    }
};

bool thanks_sentence(const Pat& m, std::size_t q) {
    for (auto t : {"thanks", "many thanks", "thank you"}) {
        std::size_t e = m.phrase(q, t);
        if (e == NO) continue;
        for (auto x : {"so much", "very much", "a lot", "again", "in advance", "all", "everyone", ""}) {
            std::size_t e1 = *x ? m.phrase(m.ws1(e), x) : e;
            if (e1 == NO) continue;
            if (m.only(skip_ws(m.s, e1), ".!")) return true;
            if (e1 >= m.s.size() || m.s[e1] != ',') continue;
            std::size_t w = m.plain_word(skip_ws(m.s, e1 + 1));
            if (w == NO) continue;
            std::size_t n = m.ws1(w);
            if (n != NO && starts_upper(m.s.substr(n))) {
                std::size_t e2 = n;
                while (e2 < m.s.size() && !is_ws(m.s[e2])) ++e2;
                if (m.only(skip_ws(m.s, e2), ".!")) return true;
            }
            if (m.only(skip_ws(m.s, w), ".!")) return true;
        }
    }
    return false;
}

bool closing_at(const Pat& m, std::size_t q) {
    if (m.bound(m.alt(q, {"let me know", "let us know"}))) return true;
    if (m.bound(m.phrase(q, "lmk"))) return true;
    for (auto many : {"many ", ""}) {
        std::size_t p = m.phrase(q, many);
        for (auto t : {"thanks", "thank you"}) {
            std::size_t e = m.ws1(m.phrase(p, t));
            for (auto x : {"so much", "very much", "a lot", ""}) {
                std::size_t e1 = *x ? m.ws1(m.phrase(e, x)) : e;
                if (m.bound(m.phrase(e1, "for"))) return true;
            }
        }
    }
    if (thanks_sentence(m, q)) return true;
    if (m.bound(
            m.alt(m.ws1(m.alt(q, {"can you do", "could you do", "would you do"})), {"that", "this", "it"})))
        return true;
    if (m.bound(m.phrase(m.ws1(m.alt(m.ws1(m.alt(q, {"can", "could"})), {"that", "this", "it"})), "be done")))
        return true;
    if (m.only(m.alt(m.ws1(m.alt(m.ws1(m.phrase(q, "is")), {"that", "this", "it"})), {"possible", "doable"}),
               ".?"))
        return true;
    if (m.bound(m.phrase(m.ws1(m.alt(m.ws1(m.alt(q, {"does", "do"})), {"that", "this"})), "make sense")))
        return true;
    {
        std::size_t e = m.phrase(q, "makes sense");
        if (e != NO) {
            e = skip_ws(m.s, e);
            if (e < m.s.size() && m.s[e] == '?' && skip_ws(m.s, e + 1) == m.s.size()) return true;
        }
    }
    {
        std::size_t e = m.phrase(q, "what do you think");
        if (e != NO) {
            std::size_t o = m.alt(m.ws1(m.alt(m.ws1(e), {"of", "about"})), {"it", "that", "this"});
            if (o != NO && m.only(skip_ws(m.s, o), ".?!")) return true;
            if (m.only(skip_ws(m.s, e), ".?!")) return true;
        }
    }
    if (m.only(m.alt(q, {"any questions", "any thoughts"}), ".?")) return true;
    if (m.bound(m.alt(q, {"hope that helps", "hope this helps"}))) return true;
    if (m.bound(m.phrase(q, "please advise"))) return true;
    if (m.bound(m.alt(m.ws1(m.phrase(q, "looking forward to")),
                      {"it", "that", "this", "hearing", "seeing", "talking"})))
        return true;
    if (m.bound(m.phrase(q, "i appreciate it")) || m.bound(m.phrase(q, "appreciate it"))) return true;
    if (m.bound(m.phrase(q, "talk soon"))) return true;
    {
        std::size_t e = m.phrase(q, "cheers");
        if (e != NO) {
            if (m.only(e, ".!")) return true;
            if (e < m.s.size() && m.s[e] == ',') {
                std::size_t w = m.plain_word(skip_ws(m.s, e + 1));
                if (w != NO && m.only(w, ".!")) return true;
            }
        }
    }
    return false;
}

// The end of a sentence-end match whose mark is at i, looking no further than `end`; NO for none.
std::size_t end_after_mark(std::string_view s, std::size_t i, std::size_t end) {
    std::size_t j = i + 1, len = 0;
    while (j < end && closer_at(s, j, &len)) j += len;
    if (j >= end || !is_blank(s[j])) return NO;
    std::size_t k = j;
    while (k < end && is_blank(s[k])) ++k;
    if (s[i] == '.' && abbreviation_word(word_ending_at(s, i))) return NO;
    return k;
}

}  // namespace

std::size_t SentenceCursor::start_at(std::size_t pos) {
    for (; next_ < pos && next_ < s_.size(); ++next_) {
        char c = s_[next_];
        if (c == '\n') {
            start_ = next_ + 1;
        } else if (c == ',') {
            comma_ = next_;
        } else if (one_of(c, ".!?")) {
            std::size_t k = end_after_mark(s_, next_, pos);
            if (k != NO) start_ = k;
        }
    }
    return start_;
}

std::size_t sentence_start(std::string_view s, std::size_t end) {
    if (end > s.size()) end = s.size();
    for (std::size_t i = end; i-- > 0;) {
        char c = s[i];
        if (c == '\n') return i + 1;
        if (!one_of(c, ".!?")) continue;
        std::size_t k = end_after_mark(s, i, end);
        if (k != NO) return k;
    }
    return 0;
}

bool closing_remark(std::string_view sentence) {
    Pat m{sentence};
    if (closing_at(m, 0)) return true;
    std::size_t p = m.ws1(m.phrase(0, "please"));
    return p != NO && closing_at(m, p);
}

}  // namespace ambrel::textrules
