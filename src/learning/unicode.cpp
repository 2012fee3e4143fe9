#include "learning/unicode.h"

namespace ambrel::learning {

namespace {

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Small letters with no capital form of their own still count as small.
bool small_without_capital(char32_t cp) {
    return cp == 0x00DF || cp == 0x0138 || cp == 0x0149 || (cp >= 0x0250 && cp <= 0x02AF) || cp == 0x0390 ||
           cp == 0x03B0;
}

}  // namespace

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
    return utf8::lower(cp) != cp;
}
bool is_lower(char32_t cp) {
    return utf8::upper(cp) != cp || small_without_capital(cp);
}

std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t len = 0;
    for (std::size_t i = 0; i < s.size(); i += len) {
        char32_t cp = decode_at(s, i, len);
        if (cp < 0x80) {
            out += static_cast<char>(utf8::lower(cp));
        } else if (cp == 0x0130) {
            out += 'i';
            append_utf8(out, 0x0307);
        } else {
            append_utf8(out, utf8::lower(cp));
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
