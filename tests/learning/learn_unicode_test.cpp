// Names with accents, apostrophes, hyphens, digits and signs, and text that is not valid UTF-8.
#include <gtest/gtest.h>

#include <random>

#include "learning/filters.h"
#include "learning/learn.h"
#include "learning/notice.h"
#include "learning/tokens.h"
#include "words_fixture.h"

namespace ambrel::learning {
namespace {

using test::real_words;

std::vector<Learned> fix(const std::string& before, const std::string& now,
                         std::vector<std::string>* why = nullptr) {
    return learn(before, std::string_view(before), std::string_view(now), {}, real_words(), why);
}

TEST(LearnUnicode, NamesOfEveryShape) {
    struct Case {
        const char* before;
        const char* now;
        Learned learned;
    };
    const Case cases[] = {
        {"Say hi to Zoe today.", "Say hi to Zo\u00eb today.", {"Zo\u00eb", "Zoe"}},
        {"Say hi to zoe today.",
         "Say hi to zo\u00eb today.",
         {"Zo\u00eb", "zoe"}},  // capital rule on an accent word
        {"Ask elodie about it.", "Ask \u00e9lodie about it.", {"\u00c9lodie", "elodie"}},
        {"Call O'Neil now.", "Call O\u2019Neill now.", {"O\u2019Neill", "O'Neil"}},
        {"Call O'Neil now.", "Call O'Neill now.", {"O'Neill", "O'Neil"}},
        {"Meet jean-luc today.", "Meet Jean-Luc today.", {"Jean-Luc", "jean-luc"}},
        {"We sell B to B.", "We sell B2B.", {"B2B", "B to B"}},
        {"Ask R and D.", "Ask R&D.", {"R&D", "R and D"}},
        {"Open \u201ckester fin\u201d now.", "Open \u201cKestrafin\u201d now.", {"Kestrafin", "kester fin"}},
        {"Call Orvan\u2014now.", "Call Orvandi\u2014now.", {"Orvandi", "Orvan"}},
        {"Ask \u041e\u0440\u0432\u0430\u043d now.",
         "Ask \u041e\u0440\u0432\u0430\u043d\u0434\u0438 now.",
         {}},
    };
    for (const auto& c : cases) {
        auto got = fix(c.before, c.now);
        if (c.learned.spelling.empty()) {
            EXPECT_TRUE(got.empty()) << c.now;  // no letters a-z: not a word
        } else {
            EXPECT_EQ(got, std::vector<Learned>{c.learned}) << c.now;
        }
    }
}

TEST(LearnUnicode, EverydayWordsWithMarksAreNoNames) {
    std::vector<std::string> why;
    EXPECT_TRUE(fix("It is a well known fact.", "It is a well-known fact.", &why).empty());
    EXPECT_TRUE(fix("I will not go.", "I won\u2019t go.", &why).empty());
    EXPECT_TRUE(fix("Buy the mp three player.", "Buy the mp3 player.", &why).empty());
    EXPECT_EQ(why, (std::vector<std::string>{"an everyday word", "an everyday word", "an everyday word"}));
}

TEST(LearnUnicode, AnEverydayCapitalWordIsNoNameToPairWith) {
    // "I" has the shape of an all-capitals term, but it is an everyday word.
    std::vector<std::string> why;
    EXPECT_TRUE(fix("I do not know.", "I don\u2019t know.", &why).empty());
    EXPECT_TRUE(fix("Say OK rep twice.", "Say OK report twice.", &why).empty());
    EXPECT_EQ(why, (std::vector<std::string>{"an everyday word", "an everyday word"}));
}

TEST(LearnUnicode, NoticeCountsCharactersNotBytes) {
    EXPECT_EQ(notice_text({"Zo\u00eb"}), "Learned: Zo\u00eb");
    EXPECT_EQ(notice_text({"\u00c9lodie \u00c9lodi"}), "Learned: \u00c9lodie \u00c9lodi");  // 21 characters
    EXPECT_EQ(notice_text({"\u00c9lodie \u00c9lodie \u00c9l"}), "Learned: \u00c9lodie \u00c9lod\u2026");
}

// Random texts from a pool of troublesome pieces, and random edits of them: nothing may crash,
// and nothing learned may break a Dictionary line.
TEST(LearnUnicode, AnyInputIsSafe) {
    const std::vector<std::string> pieces = {"Orvan",
                                             "orvandi",
                                             "Kester",
                                             "fin",
                                             "the",
                                             "B2B",
                                             "R&D",
                                             "Zo\u00eb",
                                             "O\u2019Neill",
                                             "it's",
                                             "'",
                                             "\u2019",
                                             "\u2014",
                                             "\u2013",
                                             ".",
                                             "!",
                                             "?",
                                             "...",
                                             "\u2026",
                                             ",",
                                             "=",
                                             " ",
                                             " ",
                                             " ",
                                             "\n",
                                             "\r\n",
                                             "\t",
                                             "\xff",
                                             "\xc3",
                                             "\xe2\x80",
                                             "\xf0\x9f\x98\x80",
                                             "\xed\xa0\x80",
                                             "\xc0\xaf",
                                             "http://x",
                                             "a.com",
                                             "(",
                                             ")",
                                             "\"",
                                             "\u201c",
                                             "\u201d",
                                             "-",
                                             "--",
                                             "\u0130",
                                             "\u00df",
                                             "KK",
                                             "kk",
                                             "vps",
                                             "\u00a0",
                                             "\u3000",
                                             "\u65e5\u672c",
                                             "",
                                             "0",
                                             "123",
                                             "&",
                                             "*_~`",
                                             "<>",
                                             "\u00ab\u00bb"};
    std::mt19937 rng(12345);
    auto text = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
        return s;
    };
    auto edit = [&](std::string s) {
        for (int k = 0, m = static_cast<int>(rng() % 4) + 1; k < m; ++k) {
            std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
            std::size_t len = s.empty() ? 0 : rng() % 6;
            s.replace(std::min(at, s.size()), len, pieces[rng() % pieces.size()]);
        }
        return s;
    };
    for (int round = 0; round < 1500; ++round) {
        std::string pasted = text(static_cast<int>(rng() % 12));
        std::string pre = text(static_cast<int>(rng() % 4));
        std::string before = pre + pasted + text(static_cast<int>(rng() % 3));
        std::string now = edit(before);
        std::vector<std::string> known = {text(2), "Orvandi", ""};
        std::vector<std::string> why;
        auto items = learn(pasted, std::string_view(before), std::string_view(now), known, real_words(), &why,
                           round % 2 ? std::optional<std::string_view>(pre) : std::nullopt);
        for (const auto& it : items) {
            EXPECT_EQ(it.spelling.find_first_of("=,"), std::string::npos);
            EXPECT_EQ(it.heard_as.find_first_of("=,"), std::string::npos);
            dictionary_line(it.spelling, it.heard_as);
        }
        kept_on_the_way(items, before, now, items, real_words());
        typed_on(items, now, edit(now), before, real_words());
        notice_text({now});
        locate(pasted, now, Span{0, 3});
        locate(pasted, now, Span{5, 2});  // a range given the wrong way round finds by the last copy
    }
}

}  // namespace
}  // namespace ambrel::learning
