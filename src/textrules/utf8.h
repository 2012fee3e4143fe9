// UTF-8 helpers for the text rules: repair of broken input, code points, simple letter case.
// Every rule scans bytes and only ever cuts at ASCII bytes or at whole sequences, so a valid
// text stays valid; broken input is repaired once at each entry point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace ambrel::textrules {

// The text with every invalid sequence replaced by U+FFFD (one per maximal invalid run of a
// sequence); a valid text comes back unchanged.
inline std::string valid_utf8(std::string_view s) {
    return utf8::repaired(s);
}

// The code point starting at byte i of a valid text, and its length in bytes (the rules only
// read repaired text, so the shared reader's U+FFFD for a broken byte never shows here).
inline char32_t decode_at(std::string_view s, std::size_t i, std::size_t* len = nullptr) {
    auto d = utf8::decode_at(s, i);
    if (len) *len = d.len;
    return d.cp;
}
// The byte index where the code point ending just before byte i starts (i > 0).
std::size_t prev_start(std::string_view s, std::size_t i);
inline void append_utf8(std::string& out, char32_t cp) {
    utf8::append(out, cp);
}

// The shared case mapping, less the blocks the rules have never cased: Latin Extended-B, the
// Greek capitals and small letters with dialytika, and the Cyrillic letters from U+04C0 on keep
// their case here.
inline bool rules_case(char32_t cp) {
    return !((cp >= 0x01CD && cp <= 0x0233) || cp == 0x03AA || cp == 0x03AB || cp == 0x03CA || cp == 0x03CB ||
             (cp >= 0x04C0 && cp <= 0x052F));
}
inline char32_t lower_cp(char32_t cp) {
    return rules_case(cp) ? utf8::lower(cp) : cp;
}
inline char32_t upper_cp(char32_t cp) {
    return rules_case(cp) ? utf8::upper(cp) : cp;
}
inline bool is_upper_cp(char32_t cp) {
    return lower_cp(cp) != cp;
}
inline bool is_lower_cp(char32_t cp) {
    return upper_cp(cp) != cp;
}

// A letter, digit or underscore in the sense of a regular-expression word character.
bool is_word_cp(char32_t cp);
// Whitespace as a plain split at whitespace sees it (ASCII and the Unicode spaces).
bool is_space_cp(char32_t cp);

// The text with its first code point made upper-case.
std::string upper_first(std::string_view s);
// True when the first code point of s is an upper-case letter.
bool starts_upper(std::string_view s);
// Whole text in small letters (code point by code point).
std::string lower_all(std::string_view s);

}  // namespace ambrel::textrules
