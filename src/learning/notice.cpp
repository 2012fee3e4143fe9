#include "learning/notice.h"

#include "learning/unicode.h"

namespace ambrel::learning {

std::string notice_text(const std::vector<std::string>& names) {
    std::string text = "Learned: " + (names.empty() ? std::string() : names.front());
    if (count_code_points(text) <= NOTICE_MAX) return text;
    std::string out;
    std::size_t i = 0, len = 0;
    for (std::size_t k = 0; k + 1 < NOTICE_MAX && i < text.size(); ++k, i += len) decode_at(text, i, len);
    out = text.substr(0, i);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\u2026";
}

std::string dictionary_line(std::string_view spelling, std::string_view heard_as) {
    if (heard_as.empty() || lower(heard_as) == lower(spelling)) return std::string(spelling);
    return std::string(spelling) + " = " + std::string(heard_as);
}

}  // namespace ambrel::learning
