#include <gtest/gtest.h>

#include <random>
#include <set>

#include "sync/merge3.h"

using namespace ambrel;

namespace {
Json L(std::initializer_list<const char*> xs) {
    Json j = Json::array();
    for (auto x : xs) j.push_back(x);
    return j;
}
}  // namespace

TEST(Merge3, Cases) {
    struct Row {
        Json base, local, current, expected;
    };
    const Row rows[] = {
        {L({"a", "b"}), L({"a", "c"}), L({"a", "b", "d"}), L({"a", "d", "c"})},
        {L({"a"}), L({"a", "b"}), L({"b"}), L({"b"})},
        {L({"a"}), L({}), L({"a", "a"}), L({})},
        {L({"a"}), L({"a", "x"}), L({}), L({"x"})},       // removed on the server stays gone
        {L({}), L({"a"}), L({}), L({"a"})},               // added here since the base: kept
        {L({"a", "b"}), L({"b", "a"}), L({"a", "b"}), L({"a", "b"})},  // the server's order wins
        {L({}), L({}), L({"z", "z"}), L({"z", "z"})},     // the server's duplicates stay
    };
    for (auto& r : rows)
        EXPECT_EQ(merge_list("dictionary", r.current, r.local, r.base), r.expected)
            << r.base.dump() << r.local.dump() << r.current.dump();

    // Rules compare by "say" and "write" together; an edit is a removal plus an addition.
    Json rb = Json::array({Json{{"say", "a"}, {"write", "A"}}});
    Json rl = Json::array({Json{{"say", "a"}, {"write", "AA"}}});
    Json rc = Json::array({Json{{"say", "a"}, {"write", "A"}}, Json{{"say", "b"}, {"write", "B"}}});
    Json out = merge3(Json{{"rules", rc}}, Json{{"rules", rl}}, Json{{"rules", rb}});
    EXPECT_EQ(out["rules"], Json::array({Json{{"say", "b"}, {"write", "B"}}, Json{{"say", "a"}, {"write", "AA"}}}));
    EXPECT_EQ(out["dictionary"], Json::array()) << "missing lists count as empty";
}

TEST(Merge3, PropertiesOverRandomLists) {
    std::mt19937 rng(7);
    auto random_list = [&] {
        Json j = Json::array();
        int n = static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) j.push_back(std::string(1, static_cast<char>('a' + rng() % 8)));
        return j;
    };
    auto has = [](const Json& l, const Json& e) { return std::find(l.begin(), l.end(), e) != l.end(); };
    for (int round = 0; round < 3000; ++round) {
        Json b = random_list(), l = random_list(), c = random_list();
        Json m = merge_list("dictionary", c, l, b);
        EXPECT_EQ(m, merge_list("dictionary", c, l, b)) << "deterministic";
        for (auto& e : m) {
            // Nothing comes from nowhere, and nothing a side removed comes back.
            EXPECT_TRUE(has(c, e) || has(l, e));
            if (has(b, e)) {
                EXPECT_TRUE(has(l, e) && has(c, e)) << b.dump() << l.dump() << c.dump();
            }
        }
        for (auto& e : l)  // added here and not removed by the server (new since the base): kept
            if (!has(b, e)) {
                EXPECT_TRUE(has(m, e)) << b.dump() << l.dump() << c.dump();
            }
        for (auto& e : c)  // added on the server and not removed here: kept
            if (!has(b, e)) {
                EXPECT_TRUE(has(m, e)) << b.dump() << l.dump() << c.dump();
            }
        EXPECT_EQ(merge_list("dictionary", l, l, l), l) << "a list merged with itself is unchanged";
    }
}
