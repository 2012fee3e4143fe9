#include "learning/name_tests.h"

#include <gtest/gtest.h>

#include "learning/shapes.h"
#include "words_fixture.h"

namespace ambrel::learning {
namespace {

using test::real_words;
using test::small_words;
using Words = std::vector<std::string>;

TEST(NameTests, TheListsAreComplete) {
    EXPECT_EQ(COMMON.size(), 261u);
    EXPECT_EQ(NO_APOSTROPHE.size(), 43u);
    EXPECT_EQ(NEAR_KEYS['q' - 'a'], "wa");
    EXPECT_EQ(NEAR_KEYS['s' - 'a'], "weadzx");
    EXPECT_EQ(NEAR_KEYS['m' - 'a'], "jkn");
    for (char c = 'a'; c <= 'z'; ++c)
        for (char k : NEAR_KEYS[static_cast<std::size_t>(c - 'a')])
            EXPECT_NE(NEAR_KEYS[static_cast<std::size_t>(k - 'a')].find(c), std::string_view::npos)
                << c << " and " << k << " are neighbours one way only";
}

TEST(NameTests, English) {
    struct Case {
        const char* word;
        bool everyday;
    };
    const Case cases[] = {
        {"hello", true},        {"Hello", true},      {"b2b", true},
        {"e.g", true},          {"a.m.", true},       {"don't", true},
        {"don\u2019t", true},   {"well-known", true}, {"receive", true},
        {"example.com", false}, {"orvandi", false},   {"well-orvandi", false},
        {"orvandi's", false},   {"-", true},          {"kk", false},
    };
    for (const auto& c : cases) EXPECT_EQ(english(c.word, small_words()), c.everyday) << c.word;
    // Without a list every word is everyday.
    EXPECT_TRUE(english("orvandi", WordList()));
}

TEST(NameTests, TypoOfEveryday) {
    EXPECT_TRUE(typo_of_everyday("teh", {"the"}, small_words()));
    EXPECT_FALSE(typo_of_everyday("teh", {}, small_words()));  // under 4 letters
    EXPECT_TRUE(typo_of_everyday("recieve", {}, small_words()));
    EXPECT_TRUE(typo_of_everyday("saveed", {}, small_words()));
    EXPECT_TRUE(typo_of_everyday("Recieve", {}, small_words()));
    EXPECT_FALSE(typo_of_everyday("Tessel", {"Tessle"}, small_words()));
    EXPECT_FALSE(typo_of_everyday("recive", {}, small_words()));  // a dropped letter is no typo
    EXPECT_FALSE(typo_of_everyday("re\u00e7ieve", {}, small_words()));
    // Without a list only a slip of an everyday heard word is caught.
    EXPECT_TRUE(typo_of_everyday("teh", {"the"}, WordList()));
    EXPECT_FALSE(typo_of_everyday("recieve", {}, WordList()));
}

TEST(NameTests, SlipOverEveryday) {
    EXPECT_TRUE(slip_over_everyday({"revixe"}, {"receive"}, small_words()));
    EXPECT_TRUE(slip_over_everyday({"shpuld"}, {"would"}, small_words()));
    EXPECT_TRUE(slip_over_everyday({"revixe"}, {"Receive"}, small_words()));   // written at a sentence start
    EXPECT_FALSE(slip_over_everyday({"parker"}, {"parked"}, small_words()));   // one key off the heard word
    EXPECT_FALSE(slip_over_everyday({"Revixe"}, {"receive"}, small_words()));  // a capital means a name
    EXPECT_FALSE(slip_over_everyday({"rexise"}, {"receive"}, small_words()));  // the slip is not one key off
    EXPECT_FALSE(slip_over_everyday({"revixe"}, {"RECEIVE"}, small_words()));
    EXPECT_FALSE(slip_over_everyday({"revixe"}, {"kester", "fin"}, small_words()));
    EXPECT_FALSE(
        slip_over_everyday({"revix"}, {"revise"}, small_words()));  // under 5 letters? no: 5, but no slip
    EXPECT_FALSE(slip_over_everyday({"revixe"}, {"receive"}, WordList()));
}

TEST(NameTests, LooksLikeTerm) {
    const auto& w = real_words();
    EXPECT_FALSE(looks_like_term({"Thanks"}, {"thanks"}, true, w));
    EXPECT_TRUE(looks_like_term({"Kestrafin"}, {"Kester"}, true, w));
    EXPECT_TRUE(looks_like_term({"orvandi"}, {"orvan"}, false, w));
    EXPECT_TRUE(looks_like_term({"Costs"}, {"costs"}, false, w));
    EXPECT_FALSE(looks_like_term({"Costs"}, {"costs"}, true, w));
    EXPECT_FALSE(looks_like_term({"Receive"}, {"Recieve"}, true, w));  // everyday at a start
    EXPECT_TRUE(looks_like_term({"CRM"}, {"see", "are", "him"}, true, w));
    EXPECT_TRUE(looks_like_term({"xPort"}, {"export"}, false, w));
    EXPECT_TRUE(looks_like_term({"example.org"}, {"example.com"}, false, w));
    EXPECT_FALSE(looks_like_term({"report"}, {"rep"}, false, w));
    EXPECT_FALSE(looks_like_term({"the", "Thanks"}, {"then"}, false, w));
    EXPECT_TRUE(looks_like_term({"Orvandi", "tomorrow"}, {"Orvan"}, false, w));
    // A capital on the first word at a sentence start proves nothing.
    EXPECT_FALSE(looks_like_term({"Report", "tomorrow"}, {"rep"}, true, w));
    EXPECT_TRUE(looks_like_term({"Report", "tomorrow"}, {"rep"}, false, w));
    EXPECT_FALSE(looks_like_term({"Report", "tomorrow"}, {"report"}, false, w));
}

TEST(NameTests, NotAName) {
    struct Case {
        Words typed, heard;
        const char* reason;  // nullptr: it goes on
    };
    const Case cases[] = {
        {{"to", "Kestrafin"}, {"there"}, "an everyday word at its edge"},
        {{"Orvandi", "tomorrow"}, {"Orvan"}, "a word typed in after the name"},
        {{"Kestra", "fin"}, {"Kestrafin"}, nullptr},  // both together are nearer: a name in two words
        {{"Youre"}, {"you"}, "a contraction without its apostrophe"},
        {{"dont"}, {"do"}, "a contraction without its apostrophe"},
        {{"IM"}, {"I'm"}, nullptr},
        {{"Kk"}, {"okay"}, "too short for a name"},
        {{"Kk-"}, {"okay"}, "too short for a name"},
        {{"HR"}, {"her"}, nullptr},
        {{"KK"}, {"okay"}, nullptr},
        {{"Mins"}, {"minutes"}, "a shortening of the word heard"},
        {{"Orv"}, {"Orvandi"}, "a shortening of the word heard"},
        {{"Orva"}, {"Orvan"}, nullptr},
        {{"Kestrafin"}, {"Kester", "fin"}, nullptr},
    };
    for (const auto& c : cases) {
        auto got = not_a_name(c.typed, c.heard, real_words());
        if (c.reason) {
            EXPECT_EQ(got, std::optional<std::string>(c.reason)) << c.typed[0];
        } else {
            EXPECT_EQ(got, std::nullopt) << c.typed[0] << ": " << got.value_or("");
        }
    }
    // The second rule needs the list.
    EXPECT_EQ(not_a_name({"Orvandi", "tomorrow"}, {"Orvan"}, WordList()), std::nullopt);
}

TEST(NameTests, PairWithName) {
    const auto& w = real_words();
    auto place = [](const std::string& before, const std::string& now, std::size_t at) {
        struct Held {
            std::vector<Token> b, n;
            std::string now_text;
        };
        auto* h = new Held{tokens(before), tokens(now), now};
        static std::vector<std::unique_ptr<Held>> keep;
        keep.emplace_back(h);
        return CandidatePlace{h->b, h->n, h->now_text, at, at};
    };
    EXPECT_EQ(pair_with_name({"report"}, "rep", place("Call the Acme rep", "Call the Acme report", 3), w),
              (Learned{"Acme report", "Acme rep"}));
    EXPECT_EQ(pair_with_name({"report"}, "rep", place("Call the CRM rep", "Call the CRM report", 3), w),
              (Learned{"CRM report", "CRM rep"}));
    // A capital at a sentence start proves nothing; nor does an everyday word before it.
    EXPECT_EQ(pair_with_name({"report"}, "rep", place("Done. Acme rep", "Done. Acme report", 2), w),
              std::nullopt);
    EXPECT_EQ(pair_with_name({"report"}, "rep", place("call the rep", "call the report", 2), w),
              std::nullopt);
    // The word before was changed too, or is not there.
    EXPECT_EQ(pair_with_name({"report"}, "rep", place("the Acme rep", "the Acne report", 2), w),
              std::nullopt);
    EXPECT_EQ(pair_with_name({"report"}, "rep", place("rep now", "report now", 0), w), std::nullopt);
    // The new word must be everyday and sound like the word heard.
    EXPECT_EQ(pair_with_name({"reportix"}, "rep", place("the Acme rep", "the Acme reportix", 2), w),
              std::nullopt);
    EXPECT_EQ(pair_with_name({"banana"}, "rep", place("the Acme rep", "the Acme banana", 2), w),
              std::nullopt);
    EXPECT_EQ(pair_with_name({"report", "now"}, "rep", place("the Acme rep", "the Acme report now", 2), w),
              std::nullopt);
    EXPECT_EQ(pair_with_name({"report"}, "rep", place("the Acme rep", "the Acme report", 2), WordList()),
              std::nullopt);
}

TEST(Shapes, WebAddressesAndTerms) {
    for (const char* yes : {"example.com", "EXAMPLE.ORG", "a-b.c.io/x?y=1", "https://x", "http://a.b",
                            "www.x", "mail.example.co.uk", "shop.health", "x.com/"})
        EXPECT_TRUE(is_web_address(yes)) << yes;
    for (const char* no : {"example.xyz", "com", ".com", "a..com", "e.g", "a.m.", "https://", "www.",
                           "ex ample.com", "ex_ample.com", "-"})
        EXPECT_FALSE(is_web_address(no)) << no;
    for (const char* yes : {"CRM", "HR", "B2B", "R&D", "VPs", "A1", "X9Y8", "I"})
        EXPECT_TRUE(is_all_caps_term(yes)) << yes;
    for (const char* no : {"R&", "Crm", "VPS s", "ab12cd", "2B", "VPss", "&D", ""})
        EXPECT_FALSE(is_all_caps_term(no)) << no;
    EXPECT_TRUE(has_inside_capital("KestraFin"));
    EXPECT_TRUE(has_inside_capital("xPort"));
    EXPECT_FALSE(has_inside_capital("Kestrafin"));
    EXPECT_FALSE(has_inside_capital("ORVANDI"));
    EXPECT_EQ(word_core("Kk-"), "Kk");
    EXPECT_EQ(word_core("\u00abZo\u00eb\u00bb!"), "Zo\u00eb");
    EXPECT_EQ(word_core("--"), "");
    EXPECT_EQ(word_core("(12)"), "12");
}

}  // namespace
}  // namespace ambrel::learning
