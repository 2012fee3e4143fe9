#include "textrules/utf8.h"

namespace ambrel::textrules {

std::size_t prev_start(std::string_view s, std::size_t i) {
    std::size_t j = i - 1;
    while (j > 0 && i - j < 4 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    return j;
}

bool is_word_cp(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
    if (c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x2000 && c <= 0x2BFF) return c == 0x2071 || c == 0x207F || (c >= 0x2090 && c <= 0x209C);
    if (c >= 0x3000 && c <= 0x303F) return c == 0x3005 || c == 0x3006 || c == 0x3007;
    if (c >= 0xFE30 && c <= 0xFE4F) return false;
    if (c >= 0xFF00 && c <= 0xFF0F) return false;
    if ((c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65))
        return false;
    if (c == 0xFFFD || (c >= 0xFFF0 && c <= 0xFFFF)) return false;
    if (c >= 0x1F000 && c <= 0x1FAFF) return false;
    if (c >= 0xE000 && c <= 0xF8FF) return false;
    return !is_space_cp(c);
}

bool is_space_cp(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string upper_first(std::string_view s) {
    if (s.empty()) return {};
    std::size_t n = 0;
    char32_t cp = decode_at(s, 0, &n);
    char32_t up = upper_cp(cp);
    if (up == cp) return std::string(s);
    std::string out;
    append_utf8(out, up);
    out.append(s.substr(n));
    return out;
}

bool starts_upper(std::string_view s) {
    return !s.empty() && is_upper_cp(decode_at(s, 0));
}

std::string lower_all(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 0;
        char32_t cp = decode_at(s, i, &n);
        if (cp < 0x80) {
            out += static_cast<char>(lower_cp(cp));
        } else {
            char32_t lo = lower_cp(cp);
            if (lo == cp)
                out.append(s.substr(i, n));
            else
                append_utf8(out, lo);
        }
        i += n;
    }
    return out;
}

}  // namespace ambrel::textrules
