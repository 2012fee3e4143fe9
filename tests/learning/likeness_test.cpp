#include "learning/likeness.h"

#include <gtest/gtest.h>

namespace ambrel::learning {
namespace {

TEST(Likeness, MatchingBlocksTakeTheEarliestLongestRun) {
    auto ids = [](std::string_view s) {
        std::vector<int> v;
        for (char c : s) v.push_back(c);
        return v;
    };
    struct Case {
        const char* a;
        const char* b;
        std::vector<Block> blocks;
    };
    const Case cases[] = {
        {"abxcd", "abcd", {{0, 0, 2}, {3, 2, 2}}},
        {"babcaacabcac", "aaabbaaacb", {{0, 4, 2}, {4, 6, 3}, {8, 9, 1}}},
        {"acaacccaccba", "aacabbacac", {{0, 1, 3}, {3, 6, 1}, {6, 7, 3}}},
        {"bccaacccabac", "cacacabccb", {{0, 6, 3}, {9, 9, 1}}},
        {"abc", "xyz", {}},
        {"", "abc", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matching_blocks(ids(c.a), ids(c.b)), c.blocks) << c.a << " / " << c.b;
}

TEST(Likeness, Ratios) {
    EXPECT_NEAR(ratio("kesterfin", "kestrafin"), 8.0 / 9.0, 1e-9);
    EXPECT_NEAR(ratio("babcaacabcac", "aaabbaaacb"), 0.5454545454, 1e-9);
    EXPECT_DOUBLE_EQ(ratio("", ""), 1.0);
    EXPECT_DOUBLE_EQ(ratio("abc", ""), 0.0);
    EXPECT_NEAR(similarity("Kester fin", "Kestrafin"), 0.89, 0.005);
    EXPECT_NEAR(similarity("Orvan", "Brisco"), 0.36, 0.005);  // by their sounds
    EXPECT_DOUBLE_EQ(similarity("", "Kestrafin"), 0.0);
    EXPECT_DOUBLE_EQ(similarity("12", "Kestrafin"), 0.0);
}

TEST(Likeness, Alike) {
    EXPECT_TRUE(alike("Kester fin", "Kestrafin"));
    EXPECT_TRUE(alike("rep", "report"));
    EXPECT_FALSE(alike("Orvan", "Brisco"));
    EXPECT_FALSE(alike("vice presidents", "VPs"));
    // Between the two ratios only the same first sound is enough (d and t share one class).
    EXPECT_NEAR(similarity("Talbot", "Dorsey"), 0.545, 0.001);
    EXPECT_TRUE(alike("Talbot", "Dorsey"));
    EXPECT_NEAR(similarity("Carlo", "Bordano"), 0.5, 0.001);
    EXPECT_FALSE(alike("Carlo", "Bordano"));
}

TEST(Likeness, EditStepsOnWords) {
    using W = std::vector<std::string>;
    auto steps = edit_steps(W{"the", "cat", "sat", "on", "the", "mat"},
                            W{"the", "dog", "sat", "on", "a", "mat", "today"});
    std::vector<StepKind> kinds;
    for (auto& s : steps) kinds.push_back(s.kind);
    EXPECT_EQ(kinds, (std::vector<StepKind>{StepKind::equal, StepKind::replace, StepKind::equal,
                                            StepKind::replace, StepKind::equal, StepKind::insert}));
    EXPECT_EQ(steps[5].a1, 6u);
    EXPECT_EQ(steps[5].b1, 6u);
    EXPECT_EQ(steps[5].b2, 7u);
    auto del = edit_steps(W{"send", "the", "blue", "file"}, W{"send", "the", "file"});
    ASSERT_EQ(del.size(), 3u);
    EXPECT_EQ(del[1].kind, StepKind::remove);
    EXPECT_EQ(del[1].a1, 2u);
    EXPECT_TRUE(edit_steps(W{}, W{}).empty());
    auto all_new = edit_steps(W{}, W{"x"});
    ASSERT_EQ(all_new.size(), 1u);
    EXPECT_EQ(all_new[0].kind, StepKind::insert);
}

}  // namespace
}  // namespace ambrel::learning
