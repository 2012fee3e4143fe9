#include "learning/unicode.h"

namespace ambrel::learning {

namespace {

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Pairs laid out as capital, small, capital, small... from `first` to `last`.
bool in_pairs(char32_t cp, char32_t first, char32_t last) {
    return cp >= first && cp <= last;
}

char32_t lower_cp(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    if ((cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xDE)) return cp + 32;
    auto even_pairs = [&](char32_t a, char32_t b) { return in_pairs(cp, a, b) && (cp - a) % 2 == 0; };
    if (even_pairs(0x0100, 0x012F) || even_pairs(0x0132, 0x0137) || even_pairs(0x014A, 0x0177)) return cp + 1;
    if (even_pairs(0x0139, 0x0148) || even_pairs(0x0179, 0x017E)) return cp + 1;
    if (cp == 0x0178) return 0x00FF;
    if (even_pairs(0x01CD, 0x01DC) || even_pairs(0x01DE, 0x01EF) || even_pairs(0x01F8, 0x021F) ||
        even_pairs(0x0222, 0x0233))
        return cp + 1;
    if ((cp >= 0x0391 && cp <= 0x03A1) || (cp >= 0x03A3 && cp <= 0x03AB)) return cp + 32;
    if (cp == 0x0386) return 0x03AC;
    if (cp >= 0x0388 && cp <= 0x038A) return cp + 37;
    if (cp == 0x038C) return 0x03CC;
    if (cp == 0x038E || cp == 0x038F) return cp + 63;
    if (cp >= 0x0410 && cp <= 0x042F) return cp + 32;
    if (cp >= 0x0400 && cp <= 0x040F) return cp + 80;
    if (even_pairs(0x0460, 0x0481) || even_pairs(0x048A, 0x04BF) || even_pairs(0x04D0, 0x052F)) return cp + 1;
    if (even_pairs(0x04C1, 0x04CE)) return cp + 1;
    if (cp == 0x04C0) return 0x04CF;
    if (cp >= 0x0531 && cp <= 0x0556) return cp + 48;
    if (even_pairs(0x1E00, 0x1E95) || even_pairs(0x1EA0, 0x1EFF)) return cp + 1;
    if (cp >= 0xFF21 && cp <= 0xFF3A) return cp + 32;
    return cp;
}

char32_t upper_cp(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    if ((cp >= 0xE0 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0xFE)) return cp - 32;
    if (cp == 0x00FF) return 0x0178;
    if (cp == 0x0131) return 'I';
    if (cp == 0x017F) return 'S';
    auto odd_pairs = [&](char32_t a, char32_t b) { return in_pairs(cp, a, b) && (cp - a) % 2 == 1; };
    if (odd_pairs(0x0100, 0x012F) || odd_pairs(0x0132, 0x0137) || odd_pairs(0x014A, 0x0177)) return cp - 1;
    if (odd_pairs(0x0139, 0x0148) || odd_pairs(0x0179, 0x017E)) return cp - 1;
    if (odd_pairs(0x01CD, 0x01DC) || odd_pairs(0x01DE, 0x01EF) || odd_pairs(0x01F8, 0x021F) ||
        odd_pairs(0x0222, 0x0233))
        return cp - 1;
    if (cp == 0x03C2) return 0x03A3;
    if ((cp >= 0x03B1 && cp <= 0x03C1) || (cp >= 0x03C3 && cp <= 0x03CB)) return cp - 32;
    if (cp == 0x03AC) return 0x0386;
    if (cp >= 0x03AD && cp <= 0x03AF) return cp - 37;
    if (cp == 0x03CC) return 0x038C;
    if (cp == 0x03CD || cp == 0x03CE) return cp - 63;
    if (cp >= 0x0430 && cp <= 0x044F) return cp - 32;
    if (cp >= 0x0450 && cp <= 0x045F) return cp - 80;
    if (odd_pairs(0x0460, 0x0481) || odd_pairs(0x048A, 0x04BF) || odd_pairs(0x04D0, 0x052F)) return cp - 1;
    if (odd_pairs(0x04C1, 0x04CE)) return cp - 1;
    if (cp == 0x04CF) return 0x04C0;
    if (cp >= 0x0561 && cp <= 0x0586) return cp - 48;
    if (odd_pairs(0x1E00, 0x1E95) || odd_pairs(0x1EA0, 0x1EFF)) return cp - 1;
    if (cp >= 0xFF41 && cp <= 0xFF5A) return cp - 32;
    return cp;
}

// Small letters with no capital form of their own still count as small.
bool small_without_capital(char32_t cp) {
    return cp == 0x00DF || cp == 0x0138 || cp == 0x0149 || (cp >= 0x0250 && cp <= 0x02AF) || cp == 0x0390 ||
           cp == 0x03B0;
}

}  // namespace

char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    len = 1;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return c;
    std::size_t need;
    char32_t cp, min;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3, cp = c & 0x07, min = 0x10000;
    } else {
        return REPLACEMENT;
    }
    if (i + need >= s.size()) return REPLACEMENT;
    for (std::size_t k = 1; k <= need; ++k) {
        auto d = static_cast<unsigned char>(s[i + k]);
        if (!continuation(d)) return REPLACEMENT;
        cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return REPLACEMENT;
    len = need + 1;
    return cp;
}

char32_t decode_before(std::string_view s, std::size_t end, std::size_t& start) {
    // Step back over at most three continuation bytes, then check that the sequence found
    // really ends at `end`; otherwise the last byte stands alone.
    std::size_t b = end - 1;
    for (int k = 0; k < 3 && b > 0 && continuation(static_cast<unsigned char>(s[b])); ++k) --b;
    std::size_t len = 0;
    char32_t cp = decode_at(s, b, len);
    if (b + len == end) {
        start = b;
        return cp;
    }
    start = end - 1;
    return decode_at(s, start, len);
}

void append_utf8(std::string& out, char32_t cp) {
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

std::size_t count_code_points(std::string_view s) {
    std::size_t n = 0, len = 0;
    for (std::size_t i = 0; i < s.size(); i += len, ++n) decode_at(s, i, len);
    return n;
}

bool is_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

bool is_alpha(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    if (cp == 0xAA || cp == 0xB5 || cp == 0xBA) return true;
    if (cp >= 0xC0 && cp <= 0x2C1) return cp != 0xD7 && cp != 0xF7;
    struct Range {
        char32_t a, b;
    };
    static constexpr Range LETTERS[] = {
        {0x2C6, 0x2D1},   {0x2E0, 0x2E4},   {0x370, 0x374},   {0x376, 0x377},   {0x37A, 0x37D},
        {0x37F, 0x37F},   {0x386, 0x386},   {0x388, 0x3F5},   {0x3F7, 0x481},   {0x48A, 0x52F},
        {0x531, 0x556},   {0x561, 0x587},   {0x5D0, 0x5EA},   {0x620, 0x64A},   {0x671, 0x6D3},
        {0x904, 0x939},   {0xE01, 0xE30},   {0x10A0, 0x10FF}, {0x1100, 0x11FF}, {0x1E00, 0x1FBC},
        {0x2C00, 0x2CE4}, {0x3041, 0x3096}, {0x30A1, 0x30FA}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0x20000, 0x2FFFF},
    };
    for (const auto& r : LETTERS)
        if (cp >= r.a && cp <= r.b) return true;
    return false;
}

bool is_decimal(char32_t cp) {
    return (cp >= '0' && cp <= '9') || (cp >= 0x660 && cp <= 0x669) || (cp >= 0x6F0 && cp <= 0x6F9) ||
           (cp >= 0x966 && cp <= 0x96F) || (cp >= 0xFF10 && cp <= 0xFF19);
}

bool is_upper(char32_t cp) {
    return cp == 0x0130 || lower_cp(cp) != cp;
}
bool is_lower(char32_t cp) {
    return upper_cp(cp) != cp || small_without_capital(cp);
}
char32_t to_upper(char32_t cp) {
    return upper_cp(cp);
}

std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t len = 0;
    for (std::size_t i = 0; i < s.size(); i += len) {
        char32_t cp = decode_at(s, i, len);
        if (cp < 0x80) {
            out += static_cast<char>(lower_cp(cp));
        } else if (cp == 0x0130) {
            out += 'i';
            append_utf8(out, 0x0307);
        } else {
            append_utf8(out, lower_cp(cp));
        }
    }
    return out;
}

static void cased(std::string_view s, bool& any_upper, bool& any_lower) {
    any_upper = any_lower = false;
    std::size_t len = 0;
    for (std::size_t i = 0; i < s.size(); i += len) {
        char32_t cp = decode_at(s, i, len);
        if (is_upper(cp))
            any_upper = true;
        else if (is_lower(cp))
            any_lower = true;
    }
}

bool all_lower(std::string_view s) {
    bool up, low;
    cased(s, up, low);
    return low && !up;
}

bool all_upper(std::string_view s) {
    bool up, low;
    cased(s, up, low);
    return up && !low;
}

bool begins_upper(std::string_view s) {
    if (s.empty()) return false;
    std::size_t len = 0;
    return is_upper(decode_at(s, 0, len));
}

std::string upper_first(std::string_view s) {
    if (s.empty()) return {};
    std::size_t len = 0;
    char32_t cp = decode_at(s, 0, len);
    if (!is_lower(cp) || to_upper(cp) == cp) return std::string(s);
    std::string out;
    append_utf8(out, to_upper(cp));
    out.append(s.substr(len));
    return out;
}

}  // namespace ambrel::learning
