#include "textrules/cleanup.h"

#include <gtest/gtest.h>

#include "rows.h"

using namespace ambrel;
using ambrel::test::L;
using ambrel::test::Row;

namespace {

void expect_rows(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        auto got = cleanup(L(r.in));
        ASSERT_TRUE(got.has_value()) << r.in;
        EXPECT_EQ(*got, L(r.out)) << r.in;
    }
}

}  // namespace

TEST(Cleanup, CommandsFillersAndSpacing) {
    expect_rows({
        {"Um, so I need you to, uh, build the the website. Next line. Thanks, team period",
         "So I need you to build the website.↵Thanks, team."},
        {"hello there question mark new paragraph second thing comma done",
         "Hello there?↵↵Second thing, done"},
        {"hello. question mark.", "Hello?"},
        {"Call Acme Inc. period", "Call Acme Inc."},
        {"Who is it question mark I wonder", "Who is it? I wonder"},
        {"Type semicolon here", "Type; here"},
        {"Wait dash maybe not", "Wait - maybe not"},
        {"He said open quote hello close quote", "He said \u201C hello \u201D"},
        {"hello new line period world", "Hello. World"},
        {"Hello!! there", "Hello! There"},
        {"a,b and c:d", "A, b and c: d"},
        {"3:30 pm", "3:30 pm"},
        {"new paragraph hello", "↵↵Hello"},
        {"hello new line", "Hello↵"},
        {"first comma period second", "First,. Second"},
        {"It was late period", "It was late."},
        {"late. Period.", "Late."},
        {"there. Question mark.", "There?"},
        {"so, uh, build", "So build"},
        // Several commands in a row, and commands at the very start and end.
        {"period", "."},
        {"comma comma hello", ", hello"},
        {"yes exclamation mark exclamation point new line new line done", "Yes!↵↵Done"},
        {"open quote hi close quote period", "\u201C hi \u201D."},
        {"first colon second semicolon third full stop", "First: second; third."},
        {"wait... what\u2026 now", "Wait what now"},
        {"  \t  ", ""},
        {"", ""},
        {"end.Next", "End. Next"},
        {"U.S.A is big", "U.S.A is big"},
    });
}

TEST(Cleanup, StuttersAndEmphasis) {
    expect_rows({
        {"I I think so so so", "I think so so so"},
        {"I think that that that works", "I think that works"},
        {"It is very very good", "It is very very good"},
        {"wait, wait", "Wait, wait"},
        {"bread, milk, etc. etc.", "Bread, milk, etc."},
        {"um um um", ""},
        {"ummm hello", "Ummm hello"},
        {"The The plan", "The plan"},
        {"206 206 rooms", "206 206 rooms"},
        {"no no no", "No no no"},
    });
}

TEST(Cleanup, CapitalsAfterSentenceEnds) {
    expect_rows({
        {"Meet at 5 p.m. tomorrow period", "Meet at 5 p.m. tomorrow."},
        {"the U.S. economy. it grew", "The U.S. economy. It grew"},
        {"Dr. smith is here", "Dr. Smith is here"},
        {"bread etc. and milk", "Bread etc. And milk"},
        {"This is xPort time. eLedger is next", "This is xPort time. eLedger is next"},
        {"see e.g. this one", "See e.g. this one"},
        {"one: two; three", "One: two; three"},
        {"\u00e9t\u00e9 here. \u00e9cole", "\u00e9t\u00e9 here. \u00e9cole"},
    });
}

TEST(Cleanup, CommandWordAsOrdinaryWord) {
    const char* unchanged[] = {
        "The trial period ended on Monday.",
        "It was a grace period.",
        "That period was hard.",
        "The contract period ends in May.",
        "We have a 30-day period.",
        "It was a long period of growth",
        "A period of time passed.",
        "Book the colon cancer screening for Tuesday.",
        "Schedule colon cancer screening",
        "Use comma separated values",
        "Add a dash of salt.",
        "We opened a new line of credit.",
        "Press the period key",
        "period pains are bad",
        "The waiting period",
        "a 30 day period",
        "Add an Oxford comma",
        "I bought a dash cam",
        "Every new paragraph counts",
    };
    for (const char* in : unchanged) {
        std::string want = in;
        want[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(want[0])));
        auto got = cleanup(in);
        ASSERT_TRUE(got.has_value()) << in;
        EXPECT_EQ(*got, want) << in;
    }
    expect_rows({
        {"I said that period", "I said that."},
        {"We extended grace period", "We extended grace."},
        {"She is on probation period", "She is on probation."},
        {"two week period", "Two week."},
        {"seventy day period", "Seventy day."},
        {"Wait 30 day period.", "Wait 30 day."},
        {"vitamin A period", "Vitamin A."},
        {"The rental period 1/15 to 2/15 period", "The rental period 1/15 to 2/15."},
        {"The rental period. Then more", "The rental. Then more"},
        {"that period Next thing", "That. Next thing"},
        {"the. period", "The."},
    });
}

TEST(Cleanup, Cancels) {
    const char* cancelled[] = {
        "this is wrong scratch that",
        "Can you scratch that",
        "um scratch that",
        "Never mind.",
        "Um, scratch that.",
        "nevermind",
        "Cancel that!",
        "delete that",
        "scratch that",
        "Monday. Scratch that, Tuesday. Scratch that.",
    };
    for (const char* in : cancelled) EXPECT_FALSE(cleanup(in).has_value()) << in;
    expect_rows({
        {"Send it Monday. Scratch that, Tuesday.", "Tuesday."},
        {"Send it Monday, scratch that, Tuesday", "Tuesday"},
        {"Move it to Friday. Scratch that. Thursday works.", "Thursday works."},
        {"scratch that Tuesday", "Tuesday"},
        {"I'll scratch that off the list.", "I'll scratch that off the list."},
        {"Scratch that off the list.", "Scratch that off the list."},
        {"Please cancel that order.", "Please cancel that order."},
        {"never mind the weather", "Never mind the weather"},
        {"A. Scratch that. B. Scratch that. C", "C"},
        {"I said scratch that twice", "I said scratch that twice"},
        {"Scratch that, out of here", "Out of here"},
    });
}
