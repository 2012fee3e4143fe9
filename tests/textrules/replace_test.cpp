#include "textrules/replace.h"

#include <gtest/gtest.h>

using namespace ambrel;

namespace {

Json rule(const std::string& say, const std::string& write) {
    return Json{{"say", say}, {"write", write}};
}

}  // namespace

TEST(Replacements, PhrasesCaseAndBoundaries) {
    struct Row {
        Json rules;
        std::string in, out;
    };
    const Row rows[] = {
        {Json::array({rule("by the way", "BTW")}), "By the way, it works.", "BTW, it works."},
        {Json::array({rule("by the way", "BTW")}), "BY THE WAY", "BTW"},
        {Json::array({rule("asap", "as soon as possible")}), "Asap please.", "As soon as possible please."},
        {Json::array({rule("asap", "as soon as possible")}), "do it asap.", "do it as soon as possible."},
        {Json::array({rule("cat", "dog")}), "concatenate cats", "concatenate cats"},
        {Json::array({rule("cat", "dog")}), "cat_food", "dog_food"},
        {Json::array({rule("cat", "dog")}), "Cat, cat. CAT", "Dog, dog. Dog"},
        {Json::array({rule("company name", "Kestrafin Holdings")}), "Our company name is new.",
         "Our Kestrafin Holdings is new."},
        {Json::array({rule("teh", "2nd")}), "Teh end", "2nd end"},
        {Json::array({rule("teh", "The")}), "teh end", "The end"},
        {Json::array({rule("by the way", "")}), "a by the way b", "a  b"},
        {Json::array({rule("aa", "bb"), rule("bb", "cc")}), "aa", "cc"},
        {Json::array({rule("bb", "cc"), rule("aa", "bb")}), "aa", "bb"},
        {Json::array({rule("a+b", "sum")}), "a+b and aab and a+bb", "sum and aab and a+bb"},
        {Json::array({rule("(x)", "y")}), "f(x) (x) x", "f(x) y x"},
        {Json::array({rule("a.b", "ok")}), "a.b axb", "ok axb"},
        {Json::array({rule("  trim me  ", "done")}), "trim me", "done"},
        {Json::array({rule("x", " padded ")}), "x", " padded "},
        // Growing and self-containing replacements are not searched again by the same rule.
        {Json::array({rule("ha", "haha")}), "ha ha", "haha haha"},
        {Json::array({rule("na", "na na")}), "na", "na na"},
        // Letters outside ASCII: case folds, and they do not block a match.
        {Json::array({rule("caf\u00e9", "coffee")}), "CAF\u00c9 caf\u00e9s", "Coffee caf\u00e9s"},
        {Json::array({rule("stra\u00dfe", "road")}), "Stra\u00dfe", "Road"},
        {Json::array({rule("\u00e9cole", "\u00e9cole normale")}), "\u00c9cole", "\u00c9cole normale"},
        {Json::array({rule("cat", "dog")}), "\u00e9cat\u00e9 \U0001F600cat\U0001F600 \u732Bcat",
         "\u00e9dog\u00e9 \U0001F600dog\U0001F600 \u732Bdog"},
        {Json::array({rule("\u732B", "neko")}), "\u732B\u732B", "nekoneko"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(apply_replacements(r.in, r.rules), r.out) << r.in << " " << r.rules.dump();
}

TEST(Replacements, MalformedRulesAreSkipped) {
    Json rules = Json::array({Json::object(), rule("", "never"), rule("   ", "never"), Json{{"say", "x"}},
                              Json{{"write", "never"}}, Json{{"say", 5}, {"write", "never"}}, Json("text"),
                              Json{{"say", "y"}, {"write", nullptr}}, rule("z", "ok")});
    EXPECT_EQ(apply_replacements("x y z", rules), "  ok");
    EXPECT_EQ(apply_replacements("kept", Json()), "kept");
    EXPECT_EQ(apply_replacements("kept", Json::array()), "kept");
    EXPECT_EQ(apply_replacements("kept", Json::object({{"say", "kept"}})), "kept");
    EXPECT_EQ(apply_replacements("", Json::array({rule("a", "b")})), "");
}
