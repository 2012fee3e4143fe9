// The meeting text rules as tables of cases.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/local_format.h"
#include "meetings/meeting_render.h"

namespace ambrel::meetings {
namespace {

TEST(MeetingNotes, SectionsFollowTheFormat) {
    struct Case {
        const char* notes;
        std::vector<Section> want;
    };
    const Case cases[] = {
        {"Decisions: ship on Monday\n- hire two", {{"Decisions", {"ship on Monday", "hire two"}}}},
        {"We met.\nIt went well.\nKey points:\n* one",
         {{"About", {"We met. It went well."}}, {"Key points", {"one"}}}},
        {"ABOUT : The team met.", {{"About", {"The team met."}}}},
        {"Key points:\n- a\nAction items:\n- Priya: b",
         {{"Action items", {"Priya: b"}}, {"Key points", {"a"}}}},
        {"Open questions:\n12) Call the bank\n123) Call the bank\n-Call\n\xE2\x80\xA2 dot",
         {{"Open questions", {"Call the bank", "123) Call the bank", "-Call", "dot"}}}},
        {"Decisions:\n- x\nKey points:\n- y\ndecisions: z",
         {{"Key points", {"y"}}, {"Decisions", {"x", "z"}}}},
        {"Key  points: not a heading", {{"About", {"Key  points: not a heading"}}}},
        {"- Decisions: a bullet is never a heading", {{"About", {"Decisions: a bullet is never a heading"}}}},
        {"Decisions:\n\n   \n", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_notes(c.notes), c.want) << c.notes;

    // Notes without any heading line are shown as they came, not joined into one paragraph.
    const std::pair<const char*, bool> headed[] = {{"We met.\n- roadmap\n- budget", false},
                                                   {"We met.\n  key points : one", true},
                                                   {"Key  points: not a heading", false},
                                                   {"- Decisions: a bullet", false},
                                                   {"", false}};
    for (const auto& [notes, want] : headed) EXPECT_EQ(notes_have_heading(notes), want) << notes;
}

TEST(MeetingNotes, OwnerAndDueDate) {
    using P = std::pair<std::string, std::string>;
    const std::string long_owner(41, 'x');
    const std::pair<std::string, P> owners[] = {
        {"Priya: book the room", {"Priya", "book the room"}},
        {"Send it at 10:30", {"", "Send it at 10:30"}},
        {"Meet at 10:30", {"", "Meet at 10:30"}},
        {long_owner + ": go", {"", long_owner + ": go"}},
        {"  Ann Lee :  call Bob", {"Ann Lee", "call Bob"}},
        {"No owner here", {"", "No owner here"}},
    };
    for (const auto& [item, want] : owners) EXPECT_EQ(split_owner(item), want) << item;
    const std::pair<std::string, P> dues[] = {
        {"Book the room (next Tuesday).", {"Book the room", "next Tuesday"}},
        {"Call (maybe) the bank (next week)", {"Call (maybe) the bank", "next week"}},
        {"(next week)", {"(next week)", ""}},
        {"Plan ( Friday )", {"Plan", "Friday"}},
        {"Plan (" + std::string(41, 'd') + ")", {"Plan (" + std::string(41, 'd') + ")", ""}},
        {"No date", {"No date", ""}},
    };
    for (const auto& [what, want] : dues) EXPECT_EQ(split_due(what), want) << what;
}

TEST(MeetingNotes, ClipboardTexts) {
    EXPECT_EQ(notes_text("We met\nKey points:\n- a\nAction items:\nAnn: call (Friday)\nDecisions: go"),
              "About\nWe met\n\nAction items\n[ ] Ann: call (Friday)\n\nKey points\n- a\n\nDecisions\n- go");
    EXPECT_EQ(notes_text(""), "");
    Json lines = Json::parse(R"([
        {"id": 1, "who": "me", "name": "Ann", "at": 0, "text": "Hello"},
        {"id": 2, "who": "me", "name": "Ann", "at": 29, "text": "again"},
        {"id": 3, "who": "me", "name": "Ann", "at": 58, "text": "still"},
        {"id": 7, "who": "me", "name": "Ann", "at": 88, "text": "apart"},
        {"id": 4, "who": "s2", "name": "", "at": 60, "text": "Hi"},
        {"id": 5, "who": "me", "name": "Ann", "at": 61, "text": "back"},
        {"id": 6, "who": "me", "name": "Ann", "at": 91, "text": "late"}])");
    auto name_of = [](const std::string& who, const std::string& name) {
        return who == "me" ? "You" : (name.empty() ? "Speaker " + who.substr(1) : name);
    };
    EXPECT_EQ(transcript_text(lines, name_of),
              "[0:00] You: Hello again still\n[1:28] You: apart\n[1:00] Speaker 2: Hi\n[1:01] You: "
              "back\n[1:31] You: late");
}

TEST(MeetingText, SmallFormats) {
    const std::pair<std::string, std::string> initials[] = {
        {"Priya Nair (me)", "P"}, {"speaker   7", "7"}, {"Speaker 123", "S"}, {"", "?"},
        {"  #1 fan", "1"},        {"Speaker 11", "11"}, {"élodie", "É"},      {"!!", "?"}};
    for (const auto& [name, want] : initials) EXPECT_EQ(initial(name), want) << name;
    // Unnamed speakers get readable names, and their circles the number.
    for (const auto& [who, want] : std::vector<std::pair<std::string, std::string>>{
             {"s2", "Speaker 2"}, {"S12", "Speaker 12"}, {"me", "me"}, {"them", "them"}, {"s", "s"}, {"sx", "sx"}})
        EXPECT_EQ(speaker_label(who), want) << who;
    EXPECT_EQ(initial(speaker_label("s7")), "7");
    EXPECT_EQ(plain_name("s3", ""), "Speaker 3");
    EXPECT_EQ(plain_name("s3", "s3"), "Speaker 3");
    EXPECT_EQ(plain_name("s3", "Ada"), "Ada");
    const std::pair<double, std::string> clocks[] = {
        {59.9, "0:59"}, {3600, "1:00:00"}, {-5, "0:00"}, {247, "4:07"}, {3847, "1:04:07"}};
    for (const auto& [secs, want] : clocks) EXPECT_EQ(clock(secs), want) << secs;
    const std::pair<std::optional<double>, std::string> lengths[] = {
        {3570, "1 h 00 min"}, {3510, "58 min"},    {90, "2 min"},
        {150, "2 min"},       {30, "under 1 min"}, {std::nullopt, "under 1 min"},
        {2700, "45 min"},     {3900, "1 h 05 min"}};
    for (const auto& [secs, want] : lengths) EXPECT_EQ(length(secs), want);
    // The locale's clock: 24 hours until the window adopts a 12-hour one.
    EXPECT_EQ(short_time(Moment{2024, 3, 3, 9, 5, 0, 0}), "09:05");
    EXPECT_EQ(short_time(Moment{2024, 3, 3, 0, 30, 0, 0}), "00:30");
    ClockStyle before = clock_style();
    set_clock_style({true, false});
    EXPECT_EQ(short_time(Moment{2024, 3, 3, 0, 30, 0, 0}), "12:30 AM");
    EXPECT_EQ(short_time(Moment{2024, 3, 3, 12, 0, 0, 0}), "12:00 PM");
    set_clock_style(before);
    EXPECT_EQ(short_time(std::nullopt), "");
    EXPECT_EQ(title_of(Json{{"title", "  Plan  "}}), "Plan");
    EXPECT_EQ(title_of(Json{{"title", ""}, {"app", "Teams"}}), "Meeting in Teams");
    EXPECT_EQ(title_of(Json::object()), "Meeting");
}

// Local times are read in a fixed zone, so the cases do not depend on the machine's.
class MeetingTimes : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        old_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC-2", 1);  // two hours east of UTC
        tzset();
    }
    void TearDown() override {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> old_;
};

TEST_F(MeetingTimes, LocalDaysAndDescriptions) {
    EXPECT_EQ(tz_minutes(), 120);
    auto m = local("2024-03-03 07:05:09");
    ASSERT_TRUE(m);
    EXPECT_EQ(std::make_tuple(m->year, m->month, m->day, m->hour, m->minute),
              std::make_tuple(2024, 3, 3, 9, 5));
    for (const char* bad :
         {"", "2024-03-03", "2024-3-03 07:05:09", "2024-03-03T07:05:09", "2024-13-03 07:05:09"})
        EXPECT_FALSE(local(bad)) << bad;
    const Date today{2024, 3, 10};  // a Sunday
    const std::pair<std::optional<Moment>, std::string> days[] = {
        {Moment{2024, 3, 10, 1, 0, 0, 0}, "Today"},   {Moment{2024, 3, 9, 23, 0, 0, 6}, "Yesterday"},
        {Moment{2024, 3, 5, 12, 0, 0, 2}, "Tuesday"}, {Moment{2024, 3, 4, 12, 0, 0, 1}, "Monday"},
        {Moment{2024, 3, 3, 12, 0, 0, 0}, "Mar 3"},   {Moment{2023, 12, 25, 9, 0, 0, 1}, "Dec 25, 2023"},
        {Moment{2024, 3, 12, 9, 0, 0, 2}, "Mar 12"},  {std::nullopt, "Earlier"}};
    for (const auto& [moment, want] : days) EXPECT_EQ(day_label(moment, today), want) << want;
    EXPECT_EQ(meta_line(Json{{"started", "2024-03-03 07:05:00"}, {"secs", 2700}, {"app", "Teams"}}),
              "Mar 3, 2024, 09:05 \xC2\xB7 45 min \xC2\xB7 Teams");  // not this year: with the year
    EXPECT_EQ(meta_line(Json{{"started", "2024-03-12 22:00:00"}, {"secs", 20}}),
              "Mar 13, 2024, 00:00 \xC2\xB7 under 1 min");
    EXPECT_EQ(meta_line(Json{{"started", "junk"}, {"secs", 3900}}), "1 h 05 min");
    std::vector<Json> ms = {Json{{"id", 1}, {"started", "2024-03-10 08:00:00"}},
                            Json{{"id", 2}, {"started", "2024-03-10 01:00:00"}},
                            Json{{"id", 3}, {"started", "2024-03-09 08:00:00"}},
                            Json{{"id", 4}, {"started", "bad"}}};
    auto groups = grouped(ms, today);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, "Today");
    EXPECT_EQ(groups[0].second.size(), 2u);
    EXPECT_EQ(groups[1].first, "Yesterday");
    EXPECT_EQ(groups[2].first, "Earlier");
}

}  // namespace
}  // namespace ambrel::meetings
