#include "learning/shapes.h"

#include <array>

#include "learning/unicode.h"

namespace ambrel::learning {

namespace {

constexpr std::array<std::string_view, 18> WEB_ENDINGS = {"com", "org", "net",  "io",  "ai",     "co",
                                                          "app", "dev", "edu",  "gov", "us",     "uk",
                                                          "ca",  "me",  "info", "biz", "health", "care"};

bool has_space(std::string_view s) {
    std::size_t len = 0;
    for (std::size_t i = 0; i < s.size(); i += len)
        if (is_space(decode_at(s, i, len))) return true;
    return false;
}

bool label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

}  // namespace

bool is_web_address(std::string_view word) {
    if (word.empty() || has_space(word)) return false;
    std::string w;
    for (char c : word) w += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    for (std::string_view prefix : {"http://", "https://", "www."})
        if (starts_with(w, prefix)) return w.size() > prefix.size();
    std::string_view host = w;
    if (auto slash = host.find('/'); slash != std::string_view::npos) host = host.substr(0, slash);
    // At least one label before the ending, every label non-empty.
    std::size_t last_dot = host.rfind('.');
    if (last_dot == std::string_view::npos || last_dot == 0) return false;
    std::string_view ending = host.substr(last_dot + 1);
    bool known = false;
    for (auto e : WEB_ENDINGS) known = known || e == ending;
    if (!known) return false;
    std::size_t run = 0;
    for (std::size_t i = 0; i < last_dot; ++i) {
        char c = host[i];
        if (c == '.') {
            if (run == 0) return false;
            run = 0;
        } else if (label_char(c)) {
            ++run;
        } else {
            return false;
        }
    }
    return run > 0;
}

bool has_inside_capital(std::string_view word) {
    for (std::size_t i = 0; i + 1 < word.size(); ++i)
        if (word[i] >= 'a' && word[i] <= 'z' && word[i + 1] >= 'A' && word[i + 1] <= 'Z') return true;
    return false;
}

bool is_all_caps_term(std::string_view word) {
    auto body_ok = [](std::string_view b) {
        if (b.empty() || b.front() < 'A' || b.front() > 'Z') return false;
        for (char c : b)
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '&')) return false;
        char last = b.back();
        return (last >= 'A' && last <= 'Z') || (last >= '0' && last <= '9');
    };
    if (body_ok(word)) return true;
    return word.size() >= 2 && word.back() == 's' && body_ok(word.substr(0, word.size() - 1));
}

bool is_term_word(std::string_view word) {
    return has_inside_capital(word) || is_all_caps_term(word) || is_web_address(word);
}

std::string word_core(std::string_view word) {
    auto keep = [](char32_t cp) { return is_alpha(cp) || is_decimal(cp); };
    std::size_t b = 0, e = word.size(), len = 0;
    while (b < e) {
        char32_t cp = decode_at(word, b, len);
        if (keep(cp)) break;
        b += len;
    }
    while (e > b) {
        std::size_t start = 0;
        char32_t cp = decode_before(word, e, start);
        if (keep(cp) || start < b) break;
        e = start;
    }
    return std::string(word.substr(b, e - b));
}

}  // namespace ambrel::learning
