// Byte-level scanning helpers shared by the text rules (ASCII classes, word boundaries,
// case-insensitive literals). All of them are safe on any valid UTF-8 text.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "textrules/utf8.h"

namespace ambrel::textrules {

inline bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
inline bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
inline bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
inline bool is_alpha(char c) {
    return is_lower(c) || is_upper(c);
}
inline bool is_alnum(char c) {
    return is_alpha(c) || is_digit(c);
}
inline char to_lower(char c) {
    return is_upper(c) ? static_cast<char>(c + 32) : c;
}
inline char to_upper(char c) {
    return is_lower(c) ? static_cast<char>(c - 32) : c;
}
inline bool one_of(char c, std::string_view set) {
    return set.find(c) != std::string_view::npos;
}

// True when the code point at i is a word character.
inline bool word_at(std::string_view s, std::size_t i) {
    return i < s.size() && is_word_cp(decode_at(s, i));
}
// True when the code point ending just before i is a word character.
inline bool word_before(std::string_view s, std::size_t i) {
    return i > 0 && is_word_cp(decode_at(s, prev_start(s, i)));
}
// A word boundary at i in the regular-expression sense.
inline bool boundary(std::string_view s, std::size_t i) {
    return word_before(s, i) != word_at(s, i);
}

// Case-insensitive (ASCII) literal at i.
inline bool ilit(std::string_view s, std::size_t i, std::string_view lit) {
    if (i > s.size() || s.size() - i < lit.size()) return false;
    for (std::size_t k = 0; k < lit.size(); ++k)
        if (to_lower(s[i + k]) != lit[k]) return false;
    return true;
}
// A whole word (case-insensitive literal with a word boundary after it) at i; the end or npos.
inline std::size_t iword(std::string_view s, std::size_t i, std::string_view lit) {
    if (!ilit(s, i, lit)) return std::string_view::npos;
    std::size_t e = i + lit.size();
    return word_at(s, e) ? std::string_view::npos : e;
}

inline std::size_t skip_blanks(std::string_view s, std::size_t i) {
    while (i < s.size() && is_blank(s[i])) ++i;
    return i;
}
inline std::size_t skip_ws(std::string_view s, std::size_t i) {
    while (i < s.size() && is_ws(s[i])) ++i;
    return i;
}

inline bool ends_with(std::string_view s, std::string_view t) {
    return s.size() >= t.size() && s.substr(s.size() - t.size()) == t;
}
inline bool starts_with(std::string_view s, std::string_view t) {
    return s.substr(0, t.size()) == t;
}

inline std::string_view rstrip_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}
inline std::string_view strip_ws(std::string_view s) {
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
    return s;
}

template <typename Table>
bool in(const Table& table, std::string_view w) {
    for (std::string_view t : table)
        if (t == w) return true;
    return false;
}

}  // namespace ambrel::textrules
