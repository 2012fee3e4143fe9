#include "learning/filters.h"

#include <gtest/gtest.h>

#include "learning/notice.h"
#include "words_fixture.h"

namespace ambrel::learning {
namespace {

using test::real_words;

TEST(Filters, CountSpelling) {
    const auto& w = real_words();
    EXPECT_EQ(count_spelling("Orvandi", "Ask Orvandi's team and (Orvandi) now", false, w), 2u);
    EXPECT_EQ(count_spelling("Orvandi", "ask orvandi\u2019s team", false, w),
              1u);                                                     // normal: the capital rule
    EXPECT_EQ(count_spelling("Orvandi", "ask orvandi", true, w), 0u);  // exact: as typed
    EXPECT_EQ(count_spelling("Orvandi", "ORVANDI and Orvandi", false, w), 1u);
    EXPECT_EQ(count_spelling("Kestrafin Holdings", "Kestrafin Holdings, and Kestrafin holdings", false, w),
              1u);
    EXPECT_EQ(count_spelling("Acme report", "the acme report", false, w), 0u);  // "report" keeps its small r
    EXPECT_EQ(count_spelling("Orvandi", "", false, w), 0u);
    EXPECT_EQ(count_spelling("", "Orvandi", false, w), 0u);
}

TEST(Filters, KeptOnTheWay) {
    const auto& w = real_words();
    std::vector<Learned> half = {{"Orvan", "Orv"}};
    // A half-typed word gone by the end.
    EXPECT_TRUE(kept_on_the_way(half, "Ask Orv now", "Ask Orvandi now", {}, w).empty());
    // A fix followed by more typing stays.
    EXPECT_EQ(kept_on_the_way(half, "Ask Orv now", "Ask Orvan now, thanks", {}, w), half);
    // The end text teaches it only as the start of a longer spelling.
    EXPECT_TRUE(
        kept_on_the_way(half, "Ask Orv now", "Ask Orvan Tessel now", {{"Orvan Tessel", "Orv"}}, w).empty());
    // Capitals only: counted exactly, so a later small-letter form does not keep it.
    std::vector<Learned> caps = {{"Tessel", "tessel"}};
    EXPECT_EQ(kept_on_the_way(caps, "met tessel", "met Tessel", {}, w), caps);
    EXPECT_TRUE(kept_on_the_way(caps, "met tessel", "met tessel again", {}, w).empty());
}

TEST(Filters, TypedOn) {
    const auto& w = real_words();
    std::vector<Learned> items = {{"Orvandi", "Orvan"}};
    EXPECT_EQ(typed_on(items, "Ask Orvandi", "", "Ask Orvan", w), items);
    EXPECT_EQ(typed_on(items, "Ask Orvandi", "Ask Orvandi", "Ask Orvan", w), items);
    // Changed again after the last settled text.
    EXPECT_TRUE(typed_on(items, "Ask Orvandi", "Ask Orvandis", "Ask Orvan", w).empty());
    // Still there with more typed after it.
    EXPECT_EQ(typed_on(items, "Ask Orvandi", "Ask Orvandi and", "Ask Orvan", w), items);
    // Fixed in two places, one taken out later: one is still more than in the base.
    EXPECT_EQ(typed_on(items, "Orvandi and Orvandi", "Orvandi and", "Orvan and Orvan", w), items);
}

TEST(Notice, TextAndDictionaryLine) {
    EXPECT_EQ(notice_text({"Kestrafin"}), "Learned: Kestrafin");
    EXPECT_EQ(notice_text({"Kestrafin Holdings", "Tessel"}), "Learned: Kestrafin H\u2026");
    EXPECT_EQ(notice_text({"Kestrafin Ho"}), "Learned: Kestrafin Ho");  // 21 characters fit
    EXPECT_EQ(notice_text({"Kestrafin    Holdings"}), "Learned: Kestrafin\u2026");
    EXPECT_EQ(notice_text({}), "Learned: ");
    EXPECT_EQ(dictionary_line("Kestrafin", "Kester fin"), "Kestrafin = Kester fin");
    EXPECT_EQ(dictionary_line("Tessel", "tessel"), "Tessel");
    EXPECT_EQ(dictionary_line("Tessel", ""), "Tessel");
}

}  // namespace
}  // namespace ambrel::learning
