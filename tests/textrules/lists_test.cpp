#include "textrules/lists.h"

#include <gtest/gtest.h>

#include "rows.h"
#include "textrules/sentences.h"

using namespace ambrel;
using ambrel::test::L;
using ambrel::test::Row;

using ambrel::test::expect_lists;
using ambrel::test::expect_unchanged;

TEST(Lists, SpokenLabels) {
    expect_lists({
        {"Number one, fix the header. Number two, fix the footer. Let me know if that can be done.",
         "1. Fix the header.↵2. Fix the footer.↵Let me know if that can be done."},
        {"Here are my notes. First, number one: call the bank. And then number two, send the forms. Thanks!",
         "Here are my notes.↵1. Call the bank.↵2. Send the forms.↵Thanks!"},
        {"Number one, the text is small. It is hard to read. Number two, the button is grey. Thanks so much.",
         "1. The text is small. It is hard to read.↵2. The button is grey.↵Thanks so much."},
        {"Number two, milk. Number one, eggs. Number two, bread.", "Number two, milk.↵1. Eggs.↵2. Bread."},
        {"Number one - eggs. Number two - milk.", "1. Eggs.↵2. Milk."},
        {"number 1, eggs, number 2, milk", "1. Eggs↵2. Milk"},
        {"Number one, is it ready? Number two, who knows", "1. Is it ready?↵2. Who knows."},
        {"Number one, call, number two, write; ", "1. Call↵2. Write"},
        {"Steps: number one, xPort setup. Number two, eLedger account.",
         "Steps:↵1. xPort setup.↵2. eLedger account."},
        {"Here is the plan.↵Number one, call.↵Number two, write.↵That is all.",
         "Here is the plan.↵1. Call.↵2. Write.↵That is all."},
        {"Okay, number one \u2014 soup. Then, number two \u2013 bread. Finally number three: cake. Cheers, "
         "Ann!",
         "1. Soup.↵2. Bread.↵3. Cake.↵Cheers, Ann!"},
        {"Number one, \u00e9clairs. Number two, \u00e7a va.", "1. \u00c9clairs.↵2. \u00c7a va."},
        {"Number one, ask \"him\". Number two, tell her.", "1. Ask \"him\".↵2. Tell her."},
        {"Number one, a. Number two, b. Thanks for the help. What do you think?",
         "1. A.↵2. B.↵Thanks for the help. What do you think?"},
    });
    expect_unchanged({
        "When I say number one and number two in a sentence it stays.",
        "number one eggs. number two milk.",
        "Number one, number two, milk",
        "Number one, eggs.",
        "I was number one, then number two, at the race",
    });
}

TEST(Lists, InlineNumbersAndExistingLists) {
    expect_lists({
        {"Make a list: 1. eggs 2. milk 3. bread", "Make a list:↵1. Eggs↵2. Milk↵3. Bread"},
        {"Steps. 1) wash 2) dry", "Steps.↵1. Wash↵2. Dry"},
        {"Please write it as a bulleted list.↵1. a↵2. b", "Please write it as a bulleted list.↵- a↵- b"},
        {"Write these with bullet points, not numbers:↵1. eggs↵2. milk",
         "Write these with bullet points, not numbers:↵- eggs↵- milk"},
        {"Number them:↵- eggs↵- milk", "Number them:↵1. eggs↵2. milk"},
        {"Make the bullet list numbered:↵- a↵- b", "Make the bullet list numbered:↵1. a↵2. b"},
        {"We need numbered steps but no bullets:↵- a↵- b",
         "We need numbered steps but no bullets:↵1. a↵2. b"},
        {"Use bullets.↵↵* one↵\u2022 two", "Use bullets.↵↵- one↵- two"},
        {"Bullet-pointed please:   ↵1. a↵2. b", "Bullet-pointed please:↵- a↵- b"},
    });
    expect_unchanged({
        "Meet at gate 1. Then go to gate 2. Fine.",
        "List:↵1) a↵2) b",
        "Don't use bullet points:↵1. eggs↵2. milk",
        "I want more bullet points:↵1. a↵2. b",
        "Here are the bullet points:↵1. eggs↵2. milk",
        "Numbered.↵- only one",
        "",
        "   ",
        "1. 2. 3.",
    });
}

TEST(Lists, SentenceStartsAndClosingRemarks) {
    using textrules::closing_remark;
    using textrules::sentence_start;
    std::string s = "Call Acme Inc. today. He said \"go.\" Then\tleave";
    EXPECT_EQ(s.substr(sentence_start(s, s.size())), "Then\tleave");
    EXPECT_EQ(sentence_start(s, 10), 0u);
    EXPECT_EQ(sentence_start(s, s.find("today")), 0u);  // Inc. ends no sentence
    EXPECT_EQ(sentence_start(s, s.find("He")), s.find("He"));
    std::string t = "first line\nsecond";
    EXPECT_EQ(t.substr(sentence_start(t, t.size())), "second");

    const char* closings[] = {
        "Let me know.",
        "lmk when done",
        "Thanks for everything",
        "Many thanks so much for that",
        "Thank you so much.",
        "Thanks, team!",
        "Thanks, John Smith.",
        "Thanks again!!",
        "Please advise",
        "Can you do that?",
        "Could this be done today",
        "Is that possible?",
        "Does this make sense",
        "Makes sense ?",
        "What do you think of it?",
        "What do you think",
        "Any thoughts?",
        "Hope this helps",
        "Looking forward to hearing from you",
        "I appreciate it.",
        "Talk soon",
        "Cheers, Bob!",
        "cheers",
        "Please let us know",
    };
    for (const char* c : closings) EXPECT_TRUE(closing_remark(c)) << c;
    const char* not_closings[] = {
        "Thanks John",
        "Thanks, john smith",
        "Is it possible to go",
        "Makes sense to me",
        "Cheers to that",
        "Thanksgiving is soon",
        "Let me go",
        "What do you think about the car",
        "Any questions about this?",
        "Hope it helps",
        "lmkx",
        "Thank you all for nothing" /* starts "thank you" then "all for" */,
    };
    for (const char* c : not_closings) EXPECT_FALSE(closing_remark(c)) << c;
}
