#include "learning/word_list.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "learning/name_tests.h"
#include "support/tempdir.h"
#include "words_fixture.h"

namespace ambrel::learning {
namespace {

TEST(WordList, ParseSkipsCommentsAndBlankLines) {
    auto list = WordList::parse("# a comment\n\n  apple  \r\nBanana\n#cherry\n   \ndate");
    EXPECT_EQ(list.size(), 3u);
    EXPECT_TRUE(list.contains("apple"));
    EXPECT_TRUE(list.contains("banana"));
    EXPECT_TRUE(list.contains("date"));
    EXPECT_FALSE(list.contains("cherry"));
    EXPECT_TRUE(WordList::parse("# only\n\n").empty());
}

TEST(WordList, MissingFileIsLoggedAndGivesAnEmptyList) {
    ambrel::test::TempDir dir;
    std::vector<std::string> lines;
    ambrel::LogTap tap([&](const std::string& l) { lines.push_back(l); });
    auto list = load_word_list(dir.path());
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("learn: word list missing: ", 0), 0u) << lines[0];
    EXPECT_LE(lines[0].size(), std::string("learn: word list missing: ").size() + 120);

    ambrel::test::write_text(dir / WORDS_FILE, "# list\norvandi\n");
    EXPECT_TRUE(load_word_list(dir.path()).contains("orvandi"));
    EXPECT_EQ(lines.size(), 1u);
}

TEST(WordList, TheCommittedListFitsItsPurpose) {
    const auto& words = test::real_words();
    EXPECT_GT(words.size(), 30000u);
    EXPECT_LT(words.size(), 200000u);
    for (const char* w : {"receive", "revise", "report", "should", "don", "brand", "saved", "well", "known"})
        EXPECT_TRUE(words.contains(w)) << w;
    // Names, misspellings and possessives are not in it.
    for (const char* w :
         {"orvandi", "kestrafin", "brandt", "recieve", "revixe", "youre", "parker", "mary", "john's", "kk"})
        EXPECT_FALSE(words.contains(w)) << w;
}

}  // namespace
}  // namespace ambrel::learning

namespace ambrel::learning {
namespace {

TEST(WordList, TheProcessListIsReadOnce) {
    ambrel::test::TempDir first, second;
    ambrel::test::write_text(first / WORDS_FILE, "orvandi\n");
    ambrel::test::write_text(second / WORDS_FILE, "tessel\n");
    const WordList& a = everyday_words(first.path());
    const WordList& b = everyday_words(second.path());
    EXPECT_EQ(&a, &b);
    EXPECT_TRUE(b.contains("orvandi"));
    EXPECT_FALSE(b.contains("tessel"));
}

}  // namespace
}  // namespace ambrel::learning
