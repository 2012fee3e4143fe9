// UTF-8 reading and writing and a simple letter case, without a locale.
// Any bytes can be read: an invalid or cut-off sequence reads as U+FFFD and takes one byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ambrel::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

struct Decoded {
    char32_t cp;
    std::size_t len;  // bytes taken, at least 1
};

Decoded decode_beyond_ascii(std::string_view s, std::size_t i);

// The code point starting at byte i (i < s.size()) and its length.
inline Decoded decode_at(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    return c < 0x80 ? Decoded{c, 1} : decode_beyond_ascii(s, i);
}

void append(std::string& out, char32_t cp);

// The text with each maximal invalid part of a sequence replaced by one U+FFFD; a valid text
// comes back unchanged.
std::string repaired(std::string_view s);

// Simple one-to-one case mapping for Latin, Greek, Cyrillic, Armenian and full-width letters;
// anything else maps to itself.
char32_t lower(char32_t cp);
char32_t upper(char32_t cp);

}  // namespace ambrel::utf8
