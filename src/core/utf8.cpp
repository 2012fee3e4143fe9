#include "core/utf8.h"

namespace ambrel::utf8 {

namespace {

// Length of the well-formed sequence at i, or 0 with `bad` set to the bytes of its maximal
// invalid part. The second byte's range rules out overlong forms, surrogates and code points
// past U+10FFFF.
std::size_t valid_len(std::string_view s, std::size_t i, std::size_t& bad) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = b(i);
    if (b0 < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        unsigned char c = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (c < l || c > h) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

// Pairs laid out as capital, small, capital, small... from `first` to `last`.
bool capital_of_pair(char32_t cp, char32_t first, char32_t last) {
    return cp >= first && cp <= last && (cp - first) % 2 == 0;
}
bool small_of_pair(char32_t cp, char32_t first, char32_t last) {
    return cp >= first && cp <= last && (cp - first) % 2 == 1;
}

}  // namespace

Decoded decode_beyond_ascii(std::string_view s, std::size_t i) {
    std::size_t bad = 0;
    std::size_t n = valid_len(s, i, bad);
    if (n == 0) return {REPLACEMENT, 1};
    auto b = [&](std::size_t k) -> char32_t { return static_cast<unsigned char>(s[i + k]) & 0x3F; };
    auto b0 = static_cast<unsigned char>(s[i]);
    if (n == 2) return {((b0 & 0x1Fu) << 6) | b(1), 2};
    if (n == 3) return {((b0 & 0x0Fu) << 12) | (b(1) << 6) | b(2), 3};
    return {((b0 & 0x07u) << 18) | (b(1) << 12) | (b(2) << 6) | b(3), 4};
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string repaired(std::string_view s) {
    std::size_t i = 0, bad = 0;
    while (i < s.size()) {
        std::size_t n = valid_len(s, i, bad);
        if (n == 0) break;
        i += n;
    }
    if (i == s.size()) return std::string(s);
    std::string out(s.substr(0, i));
    while (i < s.size()) {
        std::size_t n = valid_len(s, i, bad);
        if (n == 0) {
            append(out, REPLACEMENT);
            i += bad;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

char32_t lower(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    if ((cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xDE)) return cp + 32;
    if (cp == 0x0130) return 'i';
    auto pair = [&](char32_t a, char32_t b) { return capital_of_pair(cp, a, b); };
    if (pair(0x0100, 0x012F) || pair(0x0132, 0x0137) || pair(0x014A, 0x0177)) return cp + 1;
    if (pair(0x0139, 0x0148) || pair(0x0179, 0x017E)) return cp + 1;
    if (cp == 0x0178) return 0x00FF;
    if (pair(0x01CD, 0x01DC) || pair(0x01DE, 0x01EF) || pair(0x01F8, 0x021F) || pair(0x0222, 0x0233))
        return cp + 1;
    if ((cp >= 0x0391 && cp <= 0x03A1) || (cp >= 0x03A3 && cp <= 0x03AB)) return cp + 32;
    if (cp == 0x0386) return 0x03AC;
    if (cp >= 0x0388 && cp <= 0x038A) return cp + 37;
    if (cp == 0x038C) return 0x03CC;
    if (cp == 0x038E || cp == 0x038F) return cp + 63;
    if (cp >= 0x0410 && cp <= 0x042F) return cp + 32;
    if (cp >= 0x0400 && cp <= 0x040F) return cp + 80;
    if (pair(0x0460, 0x0481) || pair(0x048A, 0x04BF) || pair(0x04D0, 0x052F)) return cp + 1;
    if (pair(0x04C1, 0x04CE)) return cp + 1;
    if (cp == 0x04C0) return 0x04CF;
    if (cp >= 0x0531 && cp <= 0x0556) return cp + 48;
    if (pair(0x1E00, 0x1E95) || pair(0x1EA0, 0x1EFF)) return cp + 1;
    if (cp >= 0xFF21 && cp <= 0xFF3A) return cp + 32;
    return cp;
}

char32_t upper(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    if ((cp >= 0xE0 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0xFE)) return cp - 32;
    if (cp == 0x00FF) return 0x0178;
    if (cp == 0x0131) return 'I';
    if (cp == 0x017F) return 'S';
    auto pair = [&](char32_t a, char32_t b) { return small_of_pair(cp, a, b); };
    if (pair(0x0100, 0x012F) || pair(0x0132, 0x0137) || pair(0x014A, 0x0177)) return cp - 1;
    if (pair(0x0139, 0x0148) || pair(0x0179, 0x017E)) return cp - 1;
    if (pair(0x01CD, 0x01DC) || pair(0x01DE, 0x01EF) || pair(0x01F8, 0x021F) || pair(0x0222, 0x0233))
        return cp - 1;
    if (cp == 0x03C2) return 0x03A3;
    if ((cp >= 0x03B1 && cp <= 0x03C1) || (cp >= 0x03C3 && cp <= 0x03CB)) return cp - 32;
    if (cp == 0x03AC) return 0x0386;
    if (cp >= 0x03AD && cp <= 0x03AF) return cp - 37;
    if (cp == 0x03CC) return 0x038C;
    if (cp == 0x03CD || cp == 0x03CE) return cp - 63;
    if (cp >= 0x0430 && cp <= 0x044F) return cp - 32;
    if (cp >= 0x0450 && cp <= 0x045F) return cp - 80;
    if (pair(0x0460, 0x0481) || pair(0x048A, 0x04BF) || pair(0x04D0, 0x052F)) return cp - 1;
    if (pair(0x04C1, 0x04CE)) return cp - 1;
    if (cp == 0x04CF) return 0x04C0;
    if (cp >= 0x0561 && cp <= 0x0586) return cp - 48;
    if (pair(0x1E00, 0x1E95) || pair(0x1EA0, 0x1EFF)) return cp - 1;
    if (cp >= 0xFF41 && cp <= 0xFF5A) return cp - 32;
    return cp;
}

}  // namespace ambrel::utf8
