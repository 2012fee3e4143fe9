#include "learning/learn.h"

#include <gtest/gtest.h>

#include "learning/notice.h"
#include "words_fixture.h"

namespace ambrel::learning {
namespace {

using test::real_words;

struct Row {
    const char* pasted;  // also the box right after the paste
    const char* now;
    std::vector<std::string> known;
    std::vector<Learned> learned;
    const char* reason;  // expected among the reasons when nothing is learned
};

class LearnTable : public ::testing::TestWithParam<Row> {};

TEST_P(LearnTable, LearnsOrSaysWhyNot) {
    const Row& r = GetParam();
    std::vector<std::string> why;
    auto got =
        learn(r.pasted, std::string_view(r.pasted), std::string_view(r.now), r.known, real_words(), &why);
    EXPECT_EQ(got, r.learned) << r.pasted << " -> " << r.now;
    if (r.reason) {
        EXPECT_NE(std::find(why.begin(), why.end(), r.reason), why.end())
            << r.pasted << " -> " << r.now << ": " << (why.empty() ? "(no reason)" : why.front());
    } else {
        EXPECT_TRUE(why.empty()) << why.front();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, LearnTable,
    ::testing::Values(
        Row{"Please send it to Kester fin today.",
            "Please send it to Kestrafin today.",
            {},
            {{"Kestrafin", "Kester fin"}},
            nullptr},
        Row{"Ask Orvan about it.", "Ask Orvandi about it.", {}, {{"Orvandi", "Orvan"}}, nullptr},
        Row{"We met tessel yesterday.", "We met Tessel yesterday.", {}, {{"Tessel", "tessel"}}, nullptr},
        Row{"The rep is here.", "The REP is here.", {}, {{"REP", "rep"}}, nullptr},
        Row{"visit example.com today",
            "visit example.org today",
            {},
            {{"example.org", "example.com"}},
            nullptr},
        Row{"Call the Acme rep tomorrow.",
            "Call the Acme report tomorrow.",
            {},
            {{"Acme report", "Acme rep"}},
            nullptr},
        Row{"Call the brand office.", "Call the Brandt office.", {}, {{"Brandt", "brand"}}, nullptr},
        Row{"thanks for that.", "Thanks for that.", {}, {}, "an everyday word"},
        Row{"I will recieve it.", "I will receive it.", {}, {}, "an everyday word"},
        Row{"I will receive it.", "I will revixe it.", {}, {}, "a typing slip over an everyday word"},
        Row{"Send the report to Kester fin.",
            "Send the report to Kestrafin.",
            {"Kestrafin"},
            {},
            "already in the Dictionary"},
        Row{"Meet Lesset there.", "Meet Tessel there.", {"Tessle"}, {}, "a slip of a name in the Dictionary"},
        Row{"Ask Orvandi now.", "Ask Orv now.", {}, {}, "a shortening of the word heard"},
        Row{"I said you are right.", "I said youre right.", {}, {}, "a contraction without its apostrophe"},
        Row{"I said okay.", "I said kk.", {}, {}, "too short for a name"},
        Row{"Call Orvan now.", "Call Orvandi tomorrow now.", {}, {}, "a word typed in after the name"},
        Row{"Call Orvan now.", "Call Brisco now.", {}, {}, "sounds too different"},
        Row{"Email the vice presidents.", "Email the VPs.", {}, {}, "sounds too different"},
        Row{"Text Orvan now.", "Text Orvan Tessel now.", {}, {}, "no word swapped for another"},
        Row{"Please send the blue file now.", "Please send the file now.", {}, {}, "only words deleted"},
        Row{"Send it to Kester fin.",
            "Send it to Kester fin. Thanks",
            {},
            {},
            "no change to the dictated words"},
        Row{"I met the group today.",
            "We saw nobody at all there today.",
            {},
            {},
            "rewritten, not corrected"},
        // A capital added mid-sentence is a name; at a sentence start it proves nothing.
        Row{"It costs money.", "It Costs money.", {}, {{"Costs", "costs"}}, nullptr},
        Row{"It costs money. costs rise.", "It costs money. Costs rise.", {}, {}, "an everyday word"},
        // A rewording into everyday words teaches nothing.
        Row{"Send the file to the team.", "Send the report to the team.", {}, {}, "an everyday word"},
        // A name typed in small letters gets its capital; an everyday word typed over another does not.
        Row{"Ask orvan about it.", "Ask orvandi about it.", {}, {{"Orvandi", "orvan"}}, nullptr},
        // A typing slip of an everyday word fixed by the person is no name.
        Row{"Please send teh file.", "Please send the file.", {}, {}, "an everyday word"},
        // Known names are compared by their key and whatever their case.
        Row{"Ask Orvan about it.", "Ask ORVANDI about it.", {"orvandi"}, {}, "already in the Dictionary"},
        Row{"Send it to Kester fin.",
            "Send it to KestraFin.",
            {"Kestra fin"},
            {},
            "already in the Dictionary"},
        // The name the person swapped letters of was heard as that very name: a second spelling.
        Row{"Meet Tessle there.", "Meet Tessel there.", {"Tessle"}, {{"Tessel", "Tessle"}}, nullptr},
        // A spelling that cannot be a Dictionary line is refused.
        Row{"Call Orvan now.", "Call Orvan=Tessel now.", {}, {}, "not a word"},
        Row{"Call Orvan now.", "Call O now.", {}, {}, "not a word"},
        Row{"Send it to Kester fin today.",
            "Send it to to Kestrafin today.",
            {},
            {},
            "an everyday word at its edge"}));

TEST(Learn, SameNameFixedTwiceIsLearnedOnce) {
    std::string before = "Kester fin said hi. Then Kester fin left.";
    std::string now = "Kestrafin said hi. Then Kestrafin left.";
    std::vector<std::string> why;
    auto got = learn(before, std::string_view(before), std::string_view(now), {}, real_words(), &why);
    ASSERT_EQ(got, (std::vector<Learned>{{"Kestrafin", "Kester fin"}}));
    EXPECT_EQ(why, std::vector<std::string>{"already in the Dictionary"});
}

TEST(Learn, NothingToCompare) {
    std::vector<std::string> why;
    EXPECT_TRUE(learn("", std::string_view("a b"), std::string_view("a c"), {}, real_words(), &why).empty());
    EXPECT_TRUE(learn("a b", std::nullopt, std::string_view("a c"), {}, real_words(), &why).empty());
    EXPECT_TRUE(learn("a b", std::string_view("a b"), std::nullopt, {}, real_words(), &why).empty());
    EXPECT_TRUE(
        learn("a b", std::string_view("a b"), std::string_view("a b"), {}, real_words(), &why).empty());
    EXPECT_TRUE(why.empty());
    EXPECT_TRUE(learn("Call Orvan", std::string_view("Hello there"), std::string_view("Hello where"), {},
                      real_words(), &why)
                    .empty());
    EXPECT_EQ(why, std::vector<std::string>{"the dictated words weren't found in the box"});
}

TEST(Learn, OnlyTheDictatedWordsCount) {
    // The person fixed a word of the text that was in the box before: not Ambrel's words.
    std::string before = "Dear Kester fin, Call Orvan now.";
    std::string now = "Dear Kestrafin, Call Orvan now.";
    std::vector<std::string> why;
    auto got = learn("Call Orvan now.", std::string_view(before), std::string_view(now), {}, real_words(),
                     &why, std::string_view("Dear Kester fin,"));
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(why, std::vector<std::string>{"no change to the dictated words"});
}

TEST(Learn, PasteFoundExactlyFromTheBoxBefore) {
    std::string before = "Hi all. Send the file to Kester fin today.";
    EXPECT_EQ(paste_span("Send the file to Kester fin today.", before, "Hi all."), (Span{2, 9}));
    // Whatever else the box holds, even the same sentence earlier on.
    std::string twice = "Send the file to Kester fin today. Hi all. Send the file to Kester fin today.";
    EXPECT_EQ(
        paste_span("Send the file to Kester fin today.", twice, "Send the file to Kester fin today. Hi all."),
        (Span{9, 16}));
    // An added stretch far longer than the pasted words is not trusted.
    EXPECT_EQ(paste_span("Send it.", "Hi all. a b c d e f g h Send it.", "Hi all."), std::nullopt);
    EXPECT_EQ(paste_span("Send it.", "Hi all.", "Hi all."), std::nullopt);
}

TEST(Learn, CorrectsTheCopyThatWasEdited) {
    std::string box = "Send it to Orvan. Send it to Orvan.";
    auto near_end = locate("Send it to Orvan.", box, Span{7, 8});
    EXPECT_EQ(near_end, (Span{4, 8}));
    EXPECT_EQ(locate("Send it to Orvan.", box, Span{3, 4}), (Span{0, 4}));
    EXPECT_EQ(locate("Send it to Orvan.", box, Span{4, 4}),
              (Span{0, 4}));  // typed right after the first copy
    EXPECT_EQ(locate("Send it to Orvan.", box), (Span{4, 8}));

    // Through the whole rule: the fix in the first copy is learned, and so is the one in the second.
    auto first = learn("Send it to Orvan.", std::string_view(box),
                       std::string_view("Send it to Orvandi. Send it to Orvan."), {}, real_words());
    EXPECT_EQ(first, (std::vector<Learned>{{"Orvandi", "Orvan"}}));
    auto second = learn("Send it to Orvan.", std::string_view(box),
                        std::string_view("Send it to Orvan. Send it to Orvandi."), {}, real_words());
    EXPECT_EQ(second, (std::vector<Learned>{{"Orvandi", "Orvan"}}));
}

TEST(Learn, LocatesAPasteTheAppChangedALittle) {
    // Autocorrect changed one word: four of five words still match, and the stretch ends with them.
    EXPECT_EQ(locate("send it to orvan tomorrow", "Hello. Send it to Orvan tmrw. Bye"), (Span{1, 5}));
    // Too little left of the pasted words.
    EXPECT_EQ(locate("send it to orvan tomorrow", "Hello. Send nothing now. Bye"), std::nullopt);
    // Matching words spread far apart are no copy.
    EXPECT_EQ(locate("alpha beta gamma", "alpha x x x x x x x x beta gamma"), std::nullopt);
    EXPECT_EQ(locate("", "anything"), std::nullopt);
    EXPECT_EQ(locate("anything", ""), std::nullopt);
}

TEST(Learn, TheExamplesGiveTheirDictionaryLinesAndNotice) {
    auto got =
        learn("Please send it to Kester fin today.", std::string_view("Please send it to Kester fin today."),
              std::string_view("Please send it to Kestrafin Holdings today."), {}, real_words());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(dictionary_line(got[0].spelling, got[0].heard_as), "Kestrafin Holdings = Kester fin");
    EXPECT_EQ(notice_text({got[0].spelling}), "Learned: Kestrafin H\u2026");
}

TEST(Learn, HeardAsHasNoDictionarySyntax) {
    auto got = learn("Ask Orvan, now.", std::string_view("Ask Orvan, now."),
                     std::string_view("Ask Orvandi, now."), {}, real_words());
    EXPECT_EQ(got, (std::vector<Learned>{{"Orvandi", "Orvan"}}));
    auto eq = learn("Ask Or=van now.", std::string_view("Ask Or=van now."),
                    std::string_view("Ask Orvandi now."), {}, real_words());
    EXPECT_EQ(eq, (std::vector<Learned>{{"Orvandi", "Or van"}}));
}

TEST(Learn, WithoutAWordListEveryWordIsEveryday) {
    // A missing list: nothing tells an unknown small-letter word from an everyday one.
    WordList none;
    std::vector<std::string> why;
    EXPECT_TRUE(learn("Ask orvan now.", std::string_view("Ask orvan now."),
                      std::string_view("Ask orvandi now."), {}, none, &why)
                    .empty());
    EXPECT_EQ(why, std::vector<std::string>{"an everyday word"});
    // Capitals still speak for themselves.
    EXPECT_EQ(learn("Ask Orvan now.", std::string_view("Ask Orvan now."),
                    std::string_view("Ask Orvandi now."), {}, none),
              (std::vector<Learned>{{"Orvandi", "Orvan"}}));
}

}  // namespace
}  // namespace ambrel::learning
