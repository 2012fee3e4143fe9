// Any input gives a result: broken UTF-8, control bytes, very long dictations.
#include <gtest/gtest.h>

#include <random>

#include "textrules/rules.h"
#include "textrules/utf8.h"

using namespace ambrel;

namespace {

std::string finished(const std::string& raw, const Json& rules) {
    auto clean = cleanup(raw);
    if (!clean) return "<cancelled>";
    return apply_replacements(lists(*clean), rules);
}

bool valid(const std::string& s) {
    return textrules::valid_utf8(s) == s;
}

}  // namespace

TEST(Robustness, BrokenUtf8IsRepaired) {
    const std::pair<std::string, std::string> rows[] = {
        {"caf\xC3", "caf\uFFFD"},
        {"\xFF\xFEhi", "\uFFFD\uFFFDhi"},
        {"a\xE2\x80 b", "a\uFFFD b"},            // cut-off three-byte sequence: one mark
        {"\xF0\x9F\x98 ok", "\uFFFD ok"},        // cut-off emoji
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"fine \u00e9\U0001F600", "fine \u00e9\U0001F600"},
    };
    for (auto& [in, out] : rows) EXPECT_EQ(textrules::valid_utf8(in), out);

    Json rules = Json::array({Json{{"say", "caf\xC3"}, {"write", "x\xFF"}}});
    EXPECT_EQ(*cleanup("hello\xC3 period"), "Hello\uFFFD.");
    EXPECT_EQ(lists("Make a list: \xFF, b."), "Make a list:\n- \uFFFD\n- B");
    EXPECT_EQ(apply_replacements("caf\xC3 !", rules), "x\uFFFD !");
    EXPECT_EQ(as_asked("Use bullets:\n1. \xC3\n2. b"), "Use bullets:\n- \uFFFD\n- b");
}

TEST(Robustness, RandomBytesNeverBreakTheRules) {
    std::mt19937 rng(1234);
    const std::string pieces[] = {"period ",
                                  "comma ",
                                  "new line ",
                                  "scratch that ",
                                  "number one, ",
                                  "number two, ",
                                  "make a list: ",
                                  "1. ",
                                  "2) ",
                                  "- ",
                                  ", ",
                                  ". ",
                                  "\n",
                                  "\u201C",
                                  "\u2019",
                                  "\xE2\x80",
                                  "\xC3",
                                  "\xFF",
                                  "\x00",
                                  "\t",
                                  "list",
                                  "um ",
                                  "the the ",
                                  "\u2026"};
    Json rules =
        Json::array({Json{{"say", "the"}, {"write", "a"}}, Json{{"say", "\xE2\x80"}, {"write", "?"}}});
    for (int round = 0; round < 400; ++round) {
        std::string raw;
        int n = static_cast<int>(rng() % 40);
        for (int k = 0; k < n; ++k) {
            if (rng() % 3 == 0)
                raw += static_cast<char>(rng() % 256);
            else
                raw += pieces[rng() % std::size(pieces)];
        }
        std::string out = finished(raw, rules);
        EXPECT_TRUE(valid(out)) << round;
        EXPECT_TRUE(valid(lists(raw))) << round;
        EXPECT_TRUE(valid(as_asked(raw))) << round;
    }
}

TEST(Robustness, LongDictation) {
    const std::string sentence =
        "Um, so the the report is due Monday period Make a list: eggs, milk and bread. "
        "by the way it works new paragraph ";
    std::string raw;
    for (int k = 0; k < 1000; ++k) raw += sentence;  // about 20,000 words
    Json rules = Json::array({Json{{"say", "by the way"}, {"write", "BTW"}}});
    std::string out = finished(raw, rules);
    EXPECT_TRUE(valid(out));
    const std::string block =
        "So the report is due Monday. Make a list:\n- Eggs\n- Milk\n- Bread\nBTW it works\n\n";
    std::string want;
    for (int k = 0; k < 1000; ++k) want += block;
    EXPECT_EQ(out, want);

    std::string labels;
    for (int k = 1; k <= 9; ++k)
        labels += "number " + std::to_string(k) + ", item " + std::string(20000, 'x') + ". ";
    EXPECT_EQ(lists(labels).substr(0, 9), "1. Item x");

    std::string word(300000, 'a');
    EXPECT_EQ(*cleanup(word), "A" + word.substr(1));
    // Texts that look like requests everywhere must stay quick: each of these is a few hundred kB.
    std::string commas, colons, runs;
    for (int k = 0; k < 40000; ++k) commas += "list, ";
    for (int k = 0; k < 40000; ++k) colons += "make a list: ";
    for (int k = 0; k < 10000; ++k) runs += "Make a list: one two three four five six seven eight nine ten ";
    EXPECT_EQ(lists(commas), commas);
    EXPECT_EQ(lists(colons), colons);
    EXPECT_EQ(lists(runs), runs);
}
