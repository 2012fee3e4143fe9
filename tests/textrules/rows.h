// Table rows for the text-rule tests: "↵" in a row stands for one line break.
#pragma once

#include <string>
#include <string_view>

namespace ambrel::test {

inline std::string L(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.substr(i, 3) == "\u21B5") {
            out += '\n';
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct Row {
    std::string in;
    std::string out;
};

}  // namespace ambrel::test
