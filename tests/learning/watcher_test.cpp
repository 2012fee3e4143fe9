// The correction watcher against a fake box on test time: the paste check's timings and its
// second Ctrl+V, generations, soft and hard stops, learning at the end of a watch, the notice.
#include "learning/watcher.h"

#include <gtest/gtest.h>

#include "learning/boxes.h"
#include "watcher_rig.h"

namespace ambrel::learning {
namespace {

TEST(PasteCheck, ALandedPasteIsAnsweredAtTheFirstReadAndItsKindRemembered) {
    Rig r;
    r.make();
    double t0 = r.paste("See you at noon.");
    r.idle();
    auto a = r.answer();
    EXPECT_EQ(a.status, "landed");
    EXPECT_NEAR(a.at - t0, FIRST_READ, 0.01);
    ASSERT_EQ(r.remembers.size(), 1u);
    EXPECT_EQ(r.remembers[0], Json::parse(R"([["Mousepad","text","gtk"]])"));
    EXPECT_TRUE(r.logged.has("remembered for next time (Mousepad, text, gtk)"));

    // The same kind again: the settings are not written a second time.
    r.answers.clear();
    r.paste("More words.");
    r.idle();
    EXPECT_EQ(r.answer().status, "landed");
    EXPECT_EQ(r.remembers.size(), 1u);
    EXPECT_EQ(r.repastes.load(), 0);
}

struct AgainRow {
    const char* name;
    bool remembered;  // the kind took a paste on an earlier run
    bool long_text;
    bool input_used;
    bool focus_moves;
    bool takes_second;
    int repastes;
    const char* status;
    const char* logged;
};

class SecondCtrlV : public ::testing::TestWithParam<AgainRow> {};

TEST_P(SecondCtrlV, IsPressedOnlyWhenSafeAndMissedPastesAreTold) {
    const AgainRow& row = GetParam();
    Rig r;
    if (row.remembered) r.remembered = Json::parse(R"([["Mousepad","text","gtk"]])");
    r.takes_second = row.takes_second;
    r.input_used = row.input_used;
    r.make();
    if (row.focus_moves)
        r.clock.at(r.clock.now() + 1.0,
                   [&] { r.desk.focus(std::make_shared<FakeBox>(2, EDITOR, "elsewhere")); });
    std::string text = row.long_text ? std::string(AGAIN_MAX_CHARS, 'x') : "See you at noon.";
    double t0 = r.paste(text, false);
    r.idle();
    auto a = r.answer();
    EXPECT_EQ(a.status, row.status);
    EXPECT_EQ(r.repastes.load(), row.repastes);
    EXPECT_TRUE(r.logged.has(row.logged)) << r.logged.text();
    if (std::string(row.status) == "missed") {
        // Told after the paste had its time (and once more after a second Ctrl+V).
        EXPECT_NEAR(a.at - t0, LAND_SECS * (1 + row.repastes), LAND_POLL + 0.01);
        ASSERT_EQ(r.missed.size(), 1u);
        EXPECT_EQ(r.missed[0], text);
    } else {
        EXPECT_TRUE(r.missed.empty());
    }
    // Nothing of the box's text reaches the log.
    EXPECT_FALSE(r.logged.has("Dear team"));
    EXPECT_FALSE(r.logged.has("See you at noon"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecondCtrlV,
    ::testing::Values(
        AgainRow{"SecondLands", true, false, false, false, true, 1, "landed",
                 "paste check: arrived on the second try"},
        AgainRow{
            "SecondIgnored", true, false, false, false, false, 1, "missed",
            "the app didn't take the paste; the words are left on the clipboard (Ctrl+V 40 ms after the keys "
            "came up; box Mousepad, text, gtk)"},
        AgainRow{"LongWords", true, true, false, false, false, 0, "missed", "not pasted again (long words"},
        AgainRow{"KindNeverSeen", false, false, false, false, true, 0, "missed",
                 "not pasted again (this kind of text box hasn't been seen taking a paste yet)"},
        AgainRow{"InputSince", true, false, true, false, true, 0, "missed",
                 "not pasted again (a key or the mouse was used after the paste)"},
        AgainRow{"FocusMoved", true, false, false, true, true, 0, "missed",
                 "not pasted again (the focus moved)"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PasteCheck, NothingToJudgeByGivesUnknownAndNoAlarm) {
    // An empty box of a kind never seen with text may just not tell what it holds.
    Rig quiet;
    quiet.box = std::make_shared<FakeBox>(1, EDITOR, "");
    quiet.remembered = Json::parse(R"([["Other","text","gtk"]])");
    quiet.make();
    quiet.paste("See you at noon.", false);
    quiet.idle();
    EXPECT_EQ(quiet.answer().status, "unknown");
    EXPECT_EQ(quiet.repastes.load(), 0);
    EXPECT_TRUE(quiet.missed.empty());
    EXPECT_TRUE(quiet.logged.has("this kind of box may not report its text - not judged"));

    // No snapshot before the Ctrl+V: unknown at once.
    Rig late;
    late.make();
    late.pressed = late.clock.now();
    late.learner->watch("Words.", ME.first, ME.second, [&](const std::string& s) {
        late.answers.push_back({s, 0});
    });
    late.idle();
    EXPECT_EQ(late.answer().status, "unknown");

    // A password box is never given out, never read.
    Rig secret;
    secret.box->password = true;
    secret.make();
    secret.paste("hunter2", false);
    secret.idle();
    EXPECT_EQ(secret.answer().status, "unknown");
    EXPECT_EQ(secret.box->reads(), 0);
    EXPECT_TRUE(secret.logged.has("learn: nothing to watch here (this text box can't be read)"));
}

TEST(PasteCheck, AnAccessibilityLayerThatAnswersLateStillGetsTheCheckDone) {
    // No answer when the keys come up: the snapshot is tried again before the paste.
    Rig snap;
    snap.make();
    snap.desk.fail(true);
    snap.clock.at(snap.clock.now() + 1.2, [&] { snap.desk.fail(false); });
    snap.paste("See you at noon.");
    snap.idle();
    EXPECT_EQ(snap.answer().status, "landed");
    EXPECT_FALSE(snap.logged.has("gave no answer before the paste"));

    // No answer in time when the paste is made: the box is grabbed again, past the paste's own time.
    Rig grab;
    grab.make();
    grab.learner->snapshot();
    grab.idle();
    grab.clock.advance(0.3);
    grab.pressed = grab.clock.now();
    grab.box->set_text("Dear team,\nSee you at noon.");
    grab.desk.fail(true);
    grab.grab_secs = 6;
    grab.clock.at(grab.clock.now() + 4, [&] {
        grab.desk.fail(false);
        grab.grab_secs = 0;
    });
    grab.learner->watch("See you at noon.", ME.first, ME.second, [&](const std::string& s) {
        std::lock_guard g(grab.m);
        grab.answers.push_back({s, grab.clock.now()});
    });
    grab.idle();
    EXPECT_EQ(grab.answer().status, "landed") << grab.logged.text();

    // A snapshot read after the Ctrl+V never stands for the box before it.
    Rig late;
    late.make();
    late.desk.fail(true);
    late.learner->snapshot();
    late.clock.at(late.clock.now() + 1.2, [&] {
        late.pressed = late.clock.now();
        late.box->set_text("Dear team,\nSee you at noon.");
        late.desk.fail(false);
    });
    late.idle();
    late.learner->watch("See you at noon.", ME.first, ME.second, [&](const std::string& s) {
        std::lock_guard g(late.m);
        late.answers.push_back({s, late.clock.now()});
    });
    late.idle();
    EXPECT_EQ(late.answer().status, "unknown");
    EXPECT_TRUE(late.logged.has("the text box gave no answer before the paste - not judged"))
        << late.logged.text();
}

TEST(Generations, ANewerPasteOrAHardStopEndsTheCheckWithUnknown) {
    Rig r;
    r.make();
    double t0 = r.paste("First words.", false);
    std::vector<std::string> second;
    r.clock.at(t0 + 0.3, [&] {
        r.learner->watch("Second words.", ME.first, ME.second,
                         [&](const std::string& s) { second.push_back(s); });
    });
    r.clock.at(t0 + 0.6, [&] { r.learner->stop(false); });
    r.idle();
    EXPECT_EQ(r.answer().status, "unknown");
    EXPECT_EQ(second, std::vector<std::string>{"unknown"});
    EXPECT_TRUE(r.missed.empty());
}

TEST(Generations, ASoftStopLetsTheCheckFinishButEndsTheWatch) {
    // During the check: "Press Ctrl+V" still comes.
    Rig r;
    r.remembered = Json::parse(R"([["Mousepad","text","gtk"]])");
    r.make();
    double t0 = r.paste("See you at noon.", false);
    r.clock.at(t0 + 0.2, [&] { r.learner->stop(true); });
    r.idle();
    EXPECT_EQ(r.answer().status, "missed");
    EXPECT_EQ(r.missed.size(), 1u);

    // After the check: the watch ends as a new dictation, and the fix made until then is learned.
    Rig w;
    w.make();
    t0 = w.paste("Please send it to Kester fin today.");
    w.clock.at(t0 + 4, [&] { w.box->set_text("Dear team,\nPlease send it to Kestrafin today."); });
    w.clock.at(t0 + 12, [&] { w.learner->stop(true); });
    w.idle();
    EXPECT_EQ(w.answer().status, "landed");
    EXPECT_TRUE(w.logged.has("learn: watch ended (a new dictation): 1 edit(s) seen, 1 word(s) to add"))
        << w.logged.text();
    ASSERT_EQ(w.added.size(), 1u);
    EXPECT_EQ(w.added[0], (std::vector<Learned>{{"Kestrafin", "Kester fin"}}));
}

struct LearnRow {
    const char* name;
    std::vector<std::pair<double, std::string>> edits;  // (seconds after the paste, the box then)
    std::vector<Learned> learned;
    const char* logged;
};

class Learning : public ::testing::TestWithParam<LearnRow> {};

TEST_P(Learning, TheBoxAtTheEndOfTheWatchTeaches) {
    const LearnRow& row = GetParam();
    Rig r;
    r.make();
    double t0 = r.paste("Please send it to Kester fin today.");
    for (auto& [at, text] : row.edits)
        r.clock.at(t0 + at, [&r, text = text] { r.box->set_text("Dear team,\n" + text); });
    r.idle();
    EXPECT_EQ(r.answer().status, "landed");
    EXPECT_TRUE(r.logged.has(row.logged)) << r.logged.text();
    if (row.learned.empty()) {
        EXPECT_TRUE(r.added.empty());
    } else {
        ASSERT_EQ(r.added.size(), 1u);
        EXPECT_EQ(r.added[0], row.learned);
    }
    EXPECT_FALSE(r.logged.has("Kester")) << "no box text in the log";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Learning,
    ::testing::Values(
        LearnRow{"Fixed",
                 {{5, "Please send it to Kestrafin today."}},
                 {{"Kestrafin", "Kester fin"}},
                 "learn: watch ended (time up): 1 edit(s) seen, 1 word(s) to add"},
        LearnRow{"FixedThenReverted",
                 {{5, "Please send it to Kestrafin today."}, {15, "Please send it to Kester fin today."}},
                 {},
                 "not learned: back to the dictated words by the end"},
        LearnRow{"TypedHalfWayAtTheEnd",
                 {{5, "Please send it to Kestrafin today."}, {89.3, "Please send it to Kestrafins today."}},
                 {},
                 "not learned: changed again before the end (typed half-way)"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Learning, ABoxThatAnswersLateIsNotTakenAsClosed) {
    // A busy application gives no text for a few seconds; the fix made meanwhile is still learned.
    Rig r;
    r.make();
    double t0 = r.paste("Please send it to Kester fin today.");
    r.clock.at(t0 + 3, [&] { r.box->set_text(std::nullopt); });
    r.clock.at(t0 + 9, [&] { r.box->set_text("Dear team,\nPlease send it to Kestrafin today."); });
    r.idle();
    EXPECT_EQ(r.answer().status, "landed");
    EXPECT_TRUE(r.logged.has("learn: an edit settled (1 seen)")) << r.logged.text();
    EXPECT_TRUE(r.logged.has("learn: watch ended (time up): 1 edit(s) seen, 1 word(s) to add"))
        << r.logged.text();
    EXPECT_EQ(r.added, (std::vector<std::vector<Learned>>{{{"Kestrafin", "Kester fin"}}}));

    // Unreadable through the paste check's time: the check still judges once the box answers.
    Rig c;
    c.remembered = Json::parse(R"([["Mousepad","text","gtk"]])");
    c.make();
    t0 = c.paste("See you at noon.", false);
    c.clock.at(t0 + 0.2, [&] { c.box->set_text(std::nullopt); });
    c.clock.at(t0 + 4, [&] { c.box->set_text("Dear team,\n"); });
    c.idle();
    EXPECT_EQ(c.answer().status, "missed");
    EXPECT_EQ(c.repastes.load(), 1);
    EXPECT_EQ(c.missed.size(), 1u);

    // A box that stays unreadable is closed, after GONE_SECS of no answer.
    Rig g;
    g.make();
    t0 = g.paste("See you at noon.");
    g.clock.at(t0 + 3, [&] { g.box->set_text(std::nullopt); });
    g.idle();
    EXPECT_TRUE(g.logged.has("learn: watch ended (the text box closed)")) << g.logged.text();
    EXPECT_GE(g.clock.now() - t0, 3 + GONE_SECS);
    EXPECT_LE(g.clock.now() - t0, 3 + GONE_SECS + INTERVAL + LAND_POLL);
}

TEST(Learning, TheNoticeWaitsForItsTurnAndNeverReachesAnotherAccount) {
    Rig r;
    r.notice_refusals = 3;
    r.make();
    double t0 = r.paste("Please send it to Kester fin today.");
    r.clock.at(t0 + 5, [&] { r.box->set_text("Dear team,\nPlease send it to Kestrafin today."); });
    r.idle();
    EXPECT_TRUE(r.shown.empty());
    for (int i = 0; i < 3; ++i) r.timers.advance(NOTICE_RETRY);
    ASSERT_EQ(r.shown.size(), 1u);
    EXPECT_EQ(r.shown[0], std::vector<std::string>{"Kestrafin"});
    EXPECT_EQ(r.timers.pending(), 0u);

    // Signed out while the notice waited: dropped.
    Rig s;
    s.notice_refusals = 1;
    s.make();
    t0 = s.paste("Please send it to Kester fin today.");
    s.clock.at(t0 + 5, [&] { s.box->set_text("Dear team,\nPlease send it to Kestrafin today."); });
    s.idle();
    {
        std::lock_guard g(s.m);
        s.who = {"8", "tok-8"};
    }
    s.timers.advance(NOTICE_RETRY);
    EXPECT_TRUE(s.shown.empty());
    EXPECT_TRUE(s.logged.has("learn: the 'Learned' notice wasn't shown (signed out meanwhile)"));

    // Signed out during the watch: nothing is saved.
    Rig o;
    o.make();
    t0 = o.paste("Please send it to Kester fin today.");
    o.clock.at(t0 + 5, [&] { o.box->set_text("Dear team,\nPlease send it to Kestrafin today."); });
    o.clock.at(t0 + 20, [&] {
        std::lock_guard g(o.m);
        o.who = {"", ""};
    });
    o.idle();
    EXPECT_TRUE(o.added.empty());
}

TEST(BoxKinds, DamagedSettingsGiveTheirValidPart) {
    Json v = Json::parse(R"([
        ["Mousepad", "text", "gtk"],
        ["two", "texts"],
        42,
        ["Firefox", "", "Gecko"],
        ["HwndWrapper[App;;0a1b2c3d-1234-5678-9abc-def012345678]", "Edit", "WPF"],
        ["Mousepad", "text", "gtk"],
        ["Qt", "text", "Qt"]
    ])");
    v.push_back(Json::array({std::string(300, 'w'), "text", "gtk"}));
    EXPECT_EQ(box_kinds(v), (std::vector<BoxKind>{EDITOR, {"Qt", "text", "Qt"}}));
    EXPECT_TRUE(box_kinds(Json("not a list")).empty());
    EXPECT_TRUE(box_kinds(Json()).empty());

    Json many = Json::array();
    for (int i = 0; i < 50; ++i) many.push_back(Json::array({"W" + std::to_string(i), "text", "gtk"}));
    auto kept = box_kinds(many);
    ASSERT_EQ(kept.size(), BOXES_MAX);
    EXPECT_EQ(kept.front().window_class, "W10");
    EXPECT_EQ(kept.back().window_class, "W49");
}

}  // namespace
}  // namespace ambrel::learning
