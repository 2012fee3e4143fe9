// A handful of believable meetings for pictures of the library: notes in every section, a few
// speakers, questions already asked, a meeting still open elsewhere and one from last week.
#pragma once

#include "meeting_windows/fake_library_api.h"
#include "meeting_windows/library_fixture.h"

namespace ambrel::meetings::test {

// Fills the fake server with five meetings whose start times are counted back from now, at two,
// three and twenty-six hours and at eight and nine days. Each record is completed as Json, with
// its notes, lines or chat, and only then handed to fake.add. The ids are part of the contract:
// the picture program opens s-1, s-2 and s-5 by name.
inline void add_sample_meetings(FakeLibraryApi& fake) {
    Json plan = meeting_record("s-1", "Quarterly planning", utc_ago(2 * 3600), 2830, "Zoom");
    plan["notes"] =
        "About: Priya, Tom and Ada set the plan for the next quarter and agreed on the launch date.\n"
        "Action items:\n"
        "- Priya: send the revised budget to finance (Friday)\n"
        "- Tom: book the venue for the customer day (next week)\n"
        "- Check the hiring plan with legal\n"
        "Key points:\n"
        "- The beta goes out to fifty customers first\n"
        "- Support needs two more people before the launch\n"
        "Decisions:\n"
        "- The launch moves to the second week of March\n"
        "Open questions:\n"
        "- Do we keep the old pricing for existing customers?";
    // Each line carries its number, a speaker key, a name, seconds from the start and the text.
    // The last one has no name, so the view has to fall back on the key s3.
    plan["lines"] = Json::array({
        line_record(1, "me", "Ada", 2, "Thanks for joining. Let's start with the launch date."),
        line_record(2, "s1", "Priya", 9, "I'd move it to March, the beta needs two more weeks."),
        line_record(3, "s1", "Priya", 21, "And support needs two more people before we go."),
        line_record(4, "s2", "Tom", 44, "Agreed. I can book the venue for the customer day next week."),
        line_record(5, "me", "Ada", 70, "Good. Priya, can you send the revised budget to finance by Friday?"),
        line_record(6, "s1", "Priya", 78, "Yes, I'll have it done by Friday."),
        line_record(7, "s3", "", 105, "One question: do we keep the old pricing for existing customers?"),
    });
    // The answer is stamped ten seconds after the question (3600 against 3590 seconds ago) and
    // holds bold marks and a list, so the picture shows how replies are formatted.
    plan["chat"] = Json::array({
        Json{{"role", "me"}, {"text", "What did Priya promise?"}, {"ts", utc_ago(3600)}},
        Json{{"role", "ai"},
             {"text",
              "Priya promised to:\n- send the **revised budget** to finance by Friday\n"
              "- check whether support can get two more people before the launch"},
             {"ts", utc_ago(3590)}},
    });
    fake.add(plan);

    // The final false leaves the meeting not ended, and the empty title makes the library supply
    // its own wording.
    Json open = meeting_record("s-2", "", utc_ago(3 * 3600), 900, "Teams", false);
    open["lines"] = Json::array({line_record(1, "me", "Ada", 0, "Can everyone hear me?"),
                                 line_record(2, "s1", "Sam", 4, "Loud and clear.")});
    fake.add(open);

    // Twenty-six hours is more than a day, so this never lands under today's heading, whatever the
    // hour of the run.
    Json standup = meeting_record("s-3", "Design review", utc_ago(26 * 3600), 1260, "Google Meet");
    standup["notes"] =
        "About: The new onboarding screens were reviewed.\nDecisions:\n- Ship the two-step sign-up";
    standup["lines"] = Json::array({line_record(1, "me", "Ada", 0, "Let's look at the onboarding screens.")});
    fake.add(standup);

    // The run of 300 letters has no place to break, while the words after it do, so both kinds of
    // wrapping are put to work.
    Json odd =
        meeting_record("s-5", "<b>Budget</b> " + std::string(300, 'x') + " and a very long tail of words",
                       utc_ago(9 * 86400), 4000, "Zoom");
    odd["notes"] = "We talked about:\n  the roadmap\n  the budget";
    odd["lines"] =
        Json::array({line_record(1, "s1", "<i>Eve</i> " + std::string(2000, 'N'), 0, "Hi there.")});
    // Eight guests, s2 to s9, speak from 80 to 360 seconds; with s1 that makes nine speakers to
    // fit in.
    for (int i = 2; i <= 9; ++i)
        odd["lines"].push_back(
            line_record(i, "s" + std::to_string(i), "Guest number " + std::to_string(i), i * 40.0, "Here."));
    fake.add(odd);

    Json one = meeting_record("s-4", "1:1 with Sam", utc_ago(8 * 86400), 1800, "");
    one["notes"] = "About: Career goals and the next project.";
    fake.add(one);
}

}  // namespace ambrel::meetings::test
