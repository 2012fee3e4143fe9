// The correction watcher when the application swaps the text box for another in the same window
// (look mode), and in a chat box that reads as its grey hint when empty and is emptied by Send.
#include <gtest/gtest.h>

#include "watcher_rig.h"

namespace ambrel::learning {
namespace {

const BoxKind ENTRY{"Mousepad", "entry", "gtk"};
const BoxKind CHAT{"Chat", "entry", "Electron"};

// Keys up with `rig.box` focused (the snapshot); by the Ctrl+V the app shows `swapped` instead.
double paste_into_swapped(Rig& r, const std::shared_ptr<FakeBox>& swapped, const std::string& text, bool takes) {
    r.learner->snapshot();
    r.idle();
    r.clock.advance(0.3);
    r.desk.focus(swapped);
    r.pressed = r.clock.now();
    if (takes) swapped->set_text(swapped->text().value_or("") + text);
    double t0 = r.clock.now();
    r.clock.hold();
    r.learner->watch(text, ME.first, ME.second, [&r](const std::string& s) {
        std::lock_guard g(r.m);
        r.answers.push_back({s, r.clock.now()});
    });
    return t0;
}

struct SwapRow {
    const char* name;
    BoxKind kind;          // of the box shown at the paste
    const char* holds;     // what that box holds before the paste
    bool takes;            // the paste lands in it
    bool input_used;       // a key or the mouse after the paste
    bool old_box_changes;  // the box from before the paste changes meanwhile
    const char* status;
    const char* logged;
};

class Swapped : public ::testing::TestWithParam<SwapRow> {};

TEST_P(Swapped, TheNewBoxIsJudgedOnlyWhenItTellsTheTruth) {
    const SwapRow& row = GetParam();
    Rig r;
    r.input_used = row.input_used;
    r.make();
    auto other = std::make_shared<FakeBox>(1, row.kind, row.holds);  // window 1, as the box before
    const std::string text = "See you at noon.";
    double t0 = paste_into_swapped(r, other, text, row.takes);
    if (row.old_box_changes) r.clock.at(t0 + 1, [&] { r.box->set_text("Dear team,\nSent."); });
    r.idle();
    auto a = r.answer();
    EXPECT_EQ(a.status, row.status);
    EXPECT_TRUE(r.logged.has(row.logged)) << r.logged.text();
    if (std::string(row.status) == "missed") {
        EXPECT_NEAR(a.at - t0, LAND_SECS, LAND_POLL + 0.01);
        EXPECT_EQ(r.missed, std::vector<std::string>{text});
    } else {
        EXPECT_TRUE(r.missed.empty()) << "no alarm when nothing can be judged";
    }
    EXPECT_EQ(r.repastes.load(), 0) << "never pasted twice into a box that was swapped";
    EXPECT_FALSE(r.logged.has("See you at noon")) << "no box text in the log";
    EXPECT_FALSE(r.logged.has("Dear team"));
}

const char* const SWAPPED = "paste check: the text box was swapped for another in the same window";

INSTANTIATE_TEST_SUITE_P(
    Table, Swapped,
    ::testing::Values(
        SwapRow{"WordsInTheNewBox", EDITOR, "Dear team,\n", true, false, false, "landed",
                "paste check: the text box was swapped for another in the same window; the dictated words are "
                "in it - watching that one"},
        SwapRow{"JustTheOldText", EDITOR, "Dear team,\n", false, false, false, "missed",
                "that holds just what was there before the paste - the app didn't take the paste; the words "
                "are left on the clipboard (Ctrl+V 40 ms after the keys came up; box Mousepad, text, gtk)"},
        SwapRow{"AnotherLineOfABlockEditor", EDITOR, "Agenda for Monday", false, false, false, "unknown",
                "that holds other text (a block editor puts each line in its own box) - not judged"},
        SwapRow{"SendPressed", EDITOR, "Dear team,\n", false, true, false, "unknown",
                "but a key or the mouse was used after the paste (Enter or Send empties the box) - not judged"},
        SwapRow{"OldBoxChanged", EDITOR, "Dear team,\n", false, false, true, "unknown",
                "but the box from before the paste changed - not judged"},
        SwapRow{"EmptyBoxOfAKindThatMayNotTell", ENTRY, "", false, false, false, "unknown",
                "which may not report its text - not judged"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Swapped, ABoxThatGoesAwayDuringTheCheckIsFollowedToTheOneWithTheWords) {
    // The box before the paste stops answering; the window now shows another box with the words,
    // and the fix made there is learned.
    Rig r;
    r.make();
    const std::string text = "Please send it to Kester fin today.";
    double t0 = r.paste(text, false);
    auto other = std::make_shared<FakeBox>(1, EDITOR, "Dear team,\n" + text);
    r.clock.at(t0 + 0.05, [&] {
        r.box->set_text(std::nullopt);
        r.desk.focus(other);
    });
    r.clock.at(t0 + 5, [&] { other->set_text("Dear team,\nPlease send it to Kestrafin today."); });
    r.idle();
    EXPECT_EQ(r.answer().status, "landed");
    EXPECT_TRUE(r.logged.has(std::string(SWAPPED) + "; the dictated words are in it - watching that one"))
        << r.logged.text();
    EXPECT_EQ(r.added, (std::vector<std::vector<Learned>>{{{"Kestrafin", "Kester fin"}}}));

    // A box in another window is never taken for it.
    Rig w;
    w.make();
    t0 = w.paste(text, false);
    auto elsewhere = std::make_shared<FakeBox>(2, EDITOR, "Dear team,\n" + text);
    w.clock.at(t0 + 0.05, [&] {
        w.box->set_text(std::nullopt);
        w.desk.focus(elsewhere);
    });
    w.idle();
    EXPECT_NE(w.answer().status, "landed");
    EXPECT_FALSE(w.logged.has(SWAPPED));
    EXPECT_TRUE(w.added.empty());
}

struct ChatRow {
    const char* name;
    const char* empty_reads_as;  // what the chat box reads as when empty: its hint, or nothing
    bool fixed_before_send;
    std::vector<Learned> learned;
};

class AfterSend : public ::testing::TestWithParam<ChatRow> {};

TEST_P(AfterSend, TheEmptiedBoxNeverStandsForTheMessageThatWasSent) {
    const ChatRow& row = GetParam();
    Rig r;
    r.box = std::make_shared<FakeBox>(1, CHAT, row.empty_reads_as);
    r.remembered = Json::parse(R"([["Chat","entry","Electron"]])");
    r.make();
    const std::string text = "Please send it to Kester fin today.";
    r.learner->snapshot();
    r.idle();
    r.clock.advance(0.3);
    r.pressed = r.clock.now();
    r.box->set_text(text);  // the paste replaces the hint
    double t0 = r.clock.now();
    r.clock.hold();
    r.learner->watch(text, ME.first, ME.second, [&r](const std::string& s) {
        std::lock_guard g(r.m);
        r.answers.push_back({s, r.clock.now()});
    });
    if (row.fixed_before_send)
        r.clock.at(t0 + 5, [&] { r.box->set_text("Please send it to Kestrafin today."); });
    r.clock.at(t0 + 12, [&] { r.box->set_text(std::string(row.empty_reads_as)); });  // Send
    r.idle();
    EXPECT_EQ(r.answer().status, "landed");
    if (row.learned.empty()) {
        EXPECT_TRUE(r.added.empty()) << r.logged.text();
    } else {
        ASSERT_EQ(r.added.size(), 1u) << r.logged.text();
        EXPECT_EQ(r.added[0], row.learned);
    }
    EXPECT_FALSE(r.logged.has("Type a message")) << "a box's hint is never logged";
}

INSTANTIATE_TEST_SUITE_P(Table, AfterSend,
                         ::testing::Values(ChatRow{"HintAfterSendFixBefore", "Type a message", true,
                                                   {{"Kestrafin", "Kester fin"}}},
                                           ChatRow{"HintAfterSendNoFix", "Type a message", false, {}},
                                           ChatRow{"EmptyAfterSendFixBefore", "", true,
                                                   {{"Kestrafin", "Kester fin"}}}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ambrel::learning
