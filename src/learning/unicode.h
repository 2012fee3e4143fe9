// UTF-8 reading and the letter-case rules the learning tests need, without a locale.
// Invalid bytes never stop a read: each one reads as U+FFFD and takes one byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace ambrel::learning {

inline constexpr char32_t REPLACEMENT = utf8::REPLACEMENT;

// The code point starting at byte i (i < s.size()) and its length in bytes (at least 1).
inline char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto d = utf8::decode_at(s, i);
    len = d.len;
    return d.cp;
}
// The code point that ends at byte end (end > 0) and where it starts.
char32_t decode_before(std::string_view s, std::size_t end, std::size_t& start);
inline void append_utf8(std::string& out, char32_t cp) {
    utf8::append(out, cp);
}
std::size_t count_code_points(std::string_view s);

bool is_space(char32_t cp);
bool is_alpha(char32_t cp);
bool is_decimal(char32_t cp);
bool is_upper(char32_t cp);
bool is_lower(char32_t cp);
inline char32_t to_upper(char32_t cp) {
    return utf8::upper(cp);
}

// The whole text in small letters (U+0130 gives "i" and a combining dot, as Unicode says).
std::string lower(std::string_view s);
// At least one small letter and no capital.
bool all_lower(std::string_view s);
// At least one capital and no small letter.
bool all_upper(std::string_view s);
// The first character is a capital.
bool begins_upper(std::string_view s);
// The first character made a capital, the rest unchanged.
std::string upper_first(std::string_view s);

}  // namespace ambrel::learning
