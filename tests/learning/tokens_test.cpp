#include "learning/tokens.h"

#include <gtest/gtest.h>

#include "learning/unicode.h"

namespace ambrel::learning {
namespace {

TEST(Tokens, CoresPositionsAndSeparators) {
    std::string text = "  \u201cHi,\u201d Zo\u00eb\u2014it's (O\u2019Neill's) ... R&D\u2013B2B!\n";
    auto t = tokens(text);
    std::vector<std::string> want = {"Hi", "Zo\u00eb", "it's", "O\u2019Neill's", "R&D", "B2B"};
    EXPECT_EQ(cores(t), want);
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].raw, "\u201cHi,\u201d");
    EXPECT_EQ(text.substr(t[0].start, t[0].end - t[0].start), t[0].raw);
    EXPECT_EQ(t[3].raw, "(O\u2019Neill's)");
    EXPECT_EQ(lower_cores(t)[1], "zo\u00eb");
    EXPECT_TRUE(tokens(" ... \u2014 !? ").empty());
    EXPECT_TRUE(tokens("").empty());
    // No-break and ideographic spaces separate words too.
    EXPECT_EQ(cores(tokens("a\u00a0b\u3000c")), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Tokens, InvalidUtf8StaysInTheWordAndNeverCrashes) {
    std::string text =
        "ab\xff"
        "cd \xe2\x80 x \xc3";
    auto t = tokens(text);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].core,
              "ab\xff"
              "cd");
    EXPECT_EQ(t[1].core, "\xe2\x80");
    EXPECT_EQ(t[3].core, "\xc3");
    EXPECT_EQ(letters(text), "abcdx");
    EXPECT_EQ(count_code_points("a\xff\xe2\x80"), 4u);  // every bad byte counts as one
}

TEST(Tokens, LettersSoundsKeys) {
    EXPECT_EQ(letters("Kester fin!"), "kesterfin");
    EXPECT_EQ(letters("Zo\u00eb"), "zo");
    EXPECT_EQ(sound("Kester fin"), "kastarban");
    EXPECT_EQ(sound("Kestrafin"), "kastraban");
    EXPECT_EQ(sound("Whitehead"), "atat");  // h and w dropped before runs are joined
    EXPECT_EQ(sound("Orvan"), "arban");
    EXPECT_EQ(spelling_key("Kestra fin"), spelling_key("KestraFin"));
    EXPECT_EQ(spelling_key("B2B-R&D"), "b2brd");
}

TEST(Tokens, SentenceStart) {
    std::string text = "Hi there. Costs (rise)! \"Yes?\" maybe\nNext one \u2026 on";
    auto t = tokens(text);
    ASSERT_EQ(t.size(), 9u);
    const bool want[] = {true, false, true, false, true, true, true, false, false};
    for (std::size_t j = 0; j < t.size(); ++j) EXPECT_EQ(sentence_start(t, text, j), want[j]) << t[j].core;
}

TEST(Unicode, CaseRules) {
    EXPECT_EQ(lower("\u00c9LODIE Zo\u00cb \u0130 \u041e\u0420"), "\u00e9lodie zo\u00eb i\u0307 \u043e\u0440");
    EXPECT_EQ(upper_first("\u00e9lodie"), "\u00c9lodie");
    EXPECT_EQ(upper_first("orvandi"), "Orvandi");
    EXPECT_EQ(upper_first("1st"), "1st");
    EXPECT_TRUE(all_lower("b2b"));
    EXPECT_FALSE(all_lower("123"));
    EXPECT_TRUE(all_upper("R&D"));
    EXPECT_FALSE(all_upper("VPs"));
    EXPECT_TRUE(begins_upper("\u00c9lodie"));
    EXPECT_FALSE(begins_upper("\xff"));
}

}  // namespace
}  // namespace ambrel::learning
