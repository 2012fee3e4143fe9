// Table rows for the text-rule tests: "↵" in a row stands for one line break.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <string_view>

#include "textrules/lists.h"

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

// Rows through lists(): each input gives its output; texts that must come out unchanged.
inline void expect_lists(const std::vector<Row>& rows) {
    for (const Row& r : rows) EXPECT_EQ(lists(L(r.in)), L(r.out)) << r.in;
}

inline void expect_unchanged(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) EXPECT_EQ(lists(L(t)), L(t)) << t;
}

}  // namespace ambrel::test
