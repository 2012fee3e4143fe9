#include "textrules/replace.h"

#include "core/text.h"
#include "textrules/scan.h"
#include "textrules/utf8.h"

namespace ambrel {

using namespace textrules;

namespace {

std::string field(const Json& rule, const char* key) {
    auto it = rule.find(key);
    if (it == rule.end() || !it->is_string()) return {};
    return valid_utf8(it->get_ref<const std::string&>());
}

// Length of the phrase's occurrence at i (code points compared in small letters), or 0.
std::size_t match_at(std::string_view s, std::size_t i, std::string_view phrase) {
    std::size_t a = i, b = 0;
    while (b < phrase.size()) {
        if (a >= s.size()) return 0;
        std::size_t na = 0, nb = 0;
        char32_t ca = decode_at(s, a, &na), cb = decode_at(phrase, b, &nb);
        if (ca != cb && lower_cp(ca) != lower_cp(cb)) return 0;
        a += na;
        b += nb;
    }
    return a - i;
}

std::string apply_one(std::string_view s, std::string_view phrase, std::string_view write) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 0;
        if ((i == 0 || !is_alnum(s[i - 1])) && (n = match_at(s, i, phrase)) > 0 &&
            (i + n == s.size() || !is_alnum(s[i + n]))) {
            out.append(s.substr(copied, i - copied));
            if (!write.empty() && is_upper_cp(decode_at(s, i)) && is_lower_cp(decode_at(write, 0)))
                out += upper_first(write);
            else
                out.append(write);
            i += n;
            copied = i;
            continue;
        }
        std::size_t len = 0;
        decode_at(s, i, &len);
        i += len;
    }
    if (copied == 0) return std::string(s);
    out.append(s.substr(copied));
    return out;
}

}  // namespace

std::string apply_replacements(std::string_view text, const Json& rules) {
    std::string s = valid_utf8(text);
    if (!rules.is_array()) return s;
    for (const Json& rule : rules) {
        if (!rule.is_object()) continue;
        std::string phrase = trim(field(rule, "say"));
        if (phrase.empty()) continue;
        s = apply_one(s, phrase, field(rule, "write"));
    }
    return s;
}

}  // namespace ambrel
