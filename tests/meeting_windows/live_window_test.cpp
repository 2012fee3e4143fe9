// The live meeting window against fakes of the session and the capture, with time moved by hand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include "core/settings.h"
#include "gui/qt_app.h"
#include "meeting_windows/fake_meeting.h"
#include "meeting_windows/live_header.h"
#include "meeting_windows/meeting_cards.h"
#include "meeting_windows/meeting_views.h"
#include "support/log_lines.h"
#include "support/tempdir.h"

namespace ambrel::meetings {
namespace {

using test::FakeMeetingSetup;

// Opens real meeting windows on a fake session and a fake capture, then checks what the widgets
// show and what reaches the fakes. A test adjusts the dependencies or the prepare hooks first,
// because the window picks them up when it is built and started. Events go in through send(),
// which drains the UI queue before returning; work that finishes later is awaited with
// fx.ui.until(), and timers move only when fx.time.advance() is called. The fixture keeps the
// current window in `win`, and fresh() must run before another window is opened in the same test.
Json line(long long id, const std::string& who, const std::string& text, double at,
          const std::string& name = "") {
    return Json{{"type", "line"}, {"id", id}, {"who", who}, {"name", name}, {"at", at}, {"text", text}};
}
// Leaves `final` out of the event unless the caller gives it, so a test can send a status with no
// such field, with false or with true. The status cases use the first two forms, and the wind-down
// tests the third.
Json status(const std::string& text, bool ok = false, std::optional<bool> final = std::nullopt) {
    Json j{{"type", "status"}, {"text", text}, {"ok", ok}};
    if (final) j["final"] = *final;
    return j;
}

// What the kit's tooltip on `w` shows right now ("" when it shows nothing).
std::string tip_of(QWidget* w) {
    // Looks at direct children only, so a tooltip that belongs to a nested widget is not mistaken
    // for the one on `w`.
    auto* tip = w->findChild<Tip*>(QString(), Qt::FindDirectChildrenOnly);
    if (!tip) return "";
    tip->show_now();
    // The label exists only while there is something to show, hence the null check. The text is
    // copied out before hide(), which takes the label away.
    std::string text = tip->shown() ? tip->shown()->text().toStdString() : "";
    tip->hide();
    return text;
}

// Holds one window at a time together with everything its callbacks write to. The settings object
// belongs to the fixture and not to the window, so a choice stored in one meeting is still there
// for the next one in the same test.
class LiveWindow : public ::testing::Test {
  protected:
    // The application has to exist before any widget is made, so it comes first.
    void SetUp() override {
        test::qt_app();
        settings = std::make_unique<Settings>(dir / "settings.json");
        settings->load();
    }
    // Deletes the window if it has not already deleted itself, then drains, so callbacks still
    // queued run now, while the fixture's members are alive.
    void TearDown() override {
        if (win) delete win.data();
        fx.ui.drain();
    }
    // Starts from the fake set-up's dependencies and adds the fixture's own counters and settings.
    // Tests change the returned copy before handing it to open_live(); changing it afterwards
    // would not reach the window.
    MeetingWindowDeps deps(const std::string& app_name = "") {
        auto d = fx.deps(app_name);
        d.settings = settings.get();
        d.save_settings = [this] {
            ++saves;
            settings->save();
        };
        d.on_closed = [this](QWidget*) { ++closed; };
        d.on_library = [this](const std::string& id) { opened_library = id; };
        return d;
    }
    // A window whose meeting has started and whose capture is open.
    MeetingWindow* open_live(MeetingWindowDeps d) {
        win = new MeetingWindow(std::move(d));
        // The start finishes later than the constructor, so this waits for live(). Tests that need
        // the starting state, or a start that fails, build the window themselves instead.
        EXPECT_TRUE(fx.ui.until([this] { return win->live(); }));
        return win.data();
    }
    MeetingWindow* open_live() { return open_live(deps()); }
    // Closes the window at hand for good, ready for the next one.
    void fresh() {
        // The order matters: the window goes first, then the queue is emptied of what it left
        // behind, and then the fakes are reset. Tests that loop over cases set their prepare hooks
        // after this call.
        if (win) delete win.data();
        fx.ui.drain();
        fx.reset();
    }
    void send(const Json& ev) {
        // Draining here means the window has handled the event when send() returns, so assertions
        // can follow at once without until().
        fx.meeting->send(ev);
        fx.ui.drain();
    }
    std::vector<long long> line_ids() const {
        std::vector<long long> out;
        for (auto& l : win->transcript()->lines()) out.push_back(l["id"].get<long long>());
        return out;
    }

    test::TempDir dir;
    std::unique_ptr<Settings> settings;
    FakeMeetingSetup fx;
    // Becomes null when the window is deleted by anyone, including by itself after closing. That
    // keeps TearDown() and fresh() from deleting it twice, and lets tests check that it is gone.
    QPointer<MeetingWindow> win;
    // Both count callbacks over the whole test; fresh() does not set them back to zero.
    int saves = 0, closed = 0;
    std::string opened_library;
};

TEST_F(LiveWindow, EventsAreDrawnInOrder) {
    auto* w = open_live();
    EXPECT_EQ(fx.capture->starts, 1);
    send(status("Live", true));
    send(Json{{"type", "partial"}, {"who", "them"}, {"text", "so the plan"}});
    // Unfinished speech is kept per side, "me" or "them", and not per speaker. The finished line
    // from "s1" below therefore clears the text held under "them".
    EXPECT_EQ(w->transcript()->partial().at("them"), "so the plan");
    send(line(1, "s1", "So the plan is set.", 3, "Speaker 1"));
    EXPECT_EQ(w->transcript()->partial().at("them"), "");
    send(Json{{"type", "partial"}, {"who", "me"}, {"text", "and I"}});
    send(line(2, "me", "And I agree.", 6, "Priya"));
    // Sent without a name, so the people list falls back to "Speaker 2", made from the key "s2".
    send(line(3, "s2", "Me too.", 9));
    // An unknown kind of event must be passed over without disturbing the lines around it.
    send(Json{{"type", "some_new_kind"}, {"text", "ignored"}});
    send(Json{
        {"type", "line"}, {"id", 9}, {"who", 5}, {"at", 1}, {"text", Json::array()}});  // malformed: left out
    send(line(4, "s2", "Shall we start?", 12));  // the same speaker within 30 s: the same turn
    EXPECT_EQ(line_ids(), (std::vector<long long>{1, 2, 3, 4}));
    EXPECT_EQ(w->transcript()->turn_count(), 3);  // each change of speaker starts a turn
    EXPECT_EQ(w->people()->tip_text(), "Priya, Speaker 1, Speaker 2");

    send(Json{{"type", "drop"}, {"id", 2}});
    EXPECT_EQ(line_ids(), (std::vector<long long>{1, 3, 4}));
    EXPECT_EQ(w->people()->tip_text(), "Speaker 1, Speaker 2");

    send(Json{{"type", "notes"}, {"text", "About: We met.\nnot in the format at all"}});
    EXPECT_EQ(w->notes()->text(), "About: We met.\nnot in the format at all");
    send(Json{{"type", "notes"}, {"text", 42}});  // malformed: the notes shown stay
    EXPECT_EQ(w->notes()->text(), "About: We met.\nnot in the format at all");
    // Compares just the first eight characters, so the test does not depend on what follows
    // "Updated ".
    EXPECT_EQ(w->notes_label()->text().left(8), "Updated ");
    EXPECT_NE(w->transcript_text().find("So the plan is set."), std::string::npos);
}

// One row of the pill test: the events are sent in order, after pausing if `paused` is set, and
// the remaining fields describe the pill and the live tag once the last event is handled.
struct StatusCase {
    const char* name;
    std::vector<Json> events;
    bool paused;
    std::string text, colour;
    bool live_tag;
};

// A status with ok set is shown as the window's own recording text, while the others appear word
// for word in amber. None of these events may end the meeting, not even the one that says final is
// false.
TEST_F(LiveWindow, StatusPillTextsAndColours) {
    const std::vector<StatusCase> cases = {
        {"connecting", {status("Connecting...")}, false, "Connecting...", AMBER, false},
        {"live", {status("Live", true)}, false, RECORDING, RED, true},
        {"live while paused", {status("Live", true)}, true, PAUSED, AMBER, false},
        {"line lost",
         {status("Live", true), status("Connection lost. Reconnecting...")},
         false,
         "Connection lost. Reconnecting...",
         AMBER,
         false},
        {"passing server trouble",
         {status("Busy. Reconnecting...", false, false)},
         false,
         "Busy. Reconnecting...",
         AMBER,
         false},
        {"markup stays text", {status("<b>bold</b> &amp;")}, false, "<b>bold</b> &amp;", AMBER, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        auto* w = open_live();
        // Pausing comes before the events, so "Live" arrives at a window that is already paused
        // and must not replace the paused text.
        if (c.paused) w->toggle_pause();
        for (auto& e : c.events) send(e);
        EXPECT_EQ(w->pill()->text(), c.text);
        EXPECT_EQ(w->pill()->colours(), pill_colours(c.colour));
        // isVisibleTo(w) asks whether the tag would be visible if the window were. The window is
        // not shown here, so isVisible() would be false in every case.
        EXPECT_EQ(w->live_tag()->isVisibleTo(w), c.live_tag);
        EXPECT_TRUE(w->live());
        EXPECT_EQ(fx.capture->stops, 0);  // the audio is kept while the line is down
    }
    // Checks the colour table directly as well, because the loop compares the pill with the same
    // function and would not notice a wrong entry. MUTED is not used by any case above.
    EXPECT_EQ(pill_colours(RED), (PillColours{RED_SOFT, RED_INK, RED}));
    EXPECT_EQ(pill_colours(AMBER), (PillColours{AMBER_SOFT, AMBER, "#f79009"}));
    EXPECT_EQ(pill_colours(MUTED), (PillColours{CARD_HI, BODY, DIM}));
}

TEST_F(LiveWindow, FinalServerErrorWindsDownAndEnds) {
    // The gate holds the fake's stop until it is opened. Without it the window could reach its
    // ended state before the assertions on "stopping" had run.
    auto gate = std::make_shared<test::Gate>();
    fx.prepare_meeting = [&](test::FakeMeeting& m) { m.stop_gate = gate; };
    auto* w = open_live();
    send(status("Live", true));
    send(status("Your plan has no meeting minutes left.", false, true));
    EXPECT_EQ(w->pill()->text(), "Your plan has no meeting minutes left.");
    EXPECT_EQ(w->pill()->colour(), RED);
    EXPECT_TRUE(w->pause_button()->isHidden());
    EXPECT_TRUE(w->mic()->isHidden());
    EXPECT_EQ(w->state(), "stopping");
    gate->open();
    ASSERT_TRUE(fx.ui.until([&] { return w->ended(); }));
    // A final error uses its own waiting time for the stop, unlike the STOP_WAIT used when the
    // user ends the meeting.
    EXPECT_EQ(fx.meeting->stop_wait, FINAL_STOP_WAIT);
    EXPECT_EQ(fx.capture->stops, 1);
    EXPECT_EQ(w->pill()->text(), ENDED_SAVED);
    EXPECT_EQ(w->end_button()->text(), "Close");
}

// Covers the three ways out of a countdown: it runs to zero, the user keeps going, or the meeting
// stops being live first. `kept` counts the callback that belongs to the second way alone.
TEST_F(LiveWindow, CountdownStopsAtZeroUnlessKept) {
    test::Lines logged;
    auto* w = open_live();
    send(status("Live", true));
    int kept = 0;
    w->end_soon("The Zoom call ended.", ENDING_SECS, [&] { ++kept; });
    EXPECT_EQ(w->ending_text(), "The Zoom call ended. Stopping in 15 s.");
    // 15 s less 14 s leaves 1 s. Stopping one short of zero shows that the countdown has not fired
    // early.
    fx.time.advance(14);
    EXPECT_EQ(w->ending_text(), "The Zoom call ended. Stopping in 1 s.");
    // The running countdown keeps its reason and its remaining time; a second request neither
    // replaces nor restarts it.
    w->end_soon("Another reason.");  // one countdown at a time
    EXPECT_EQ(w->ending_text(), "The Zoom call ended. Stopping in 1 s.");
    fx.time.advance(1);
    EXPECT_EQ(w->ending_text(), "");
    EXPECT_EQ(w->state(), "stopping");
    EXPECT_TRUE(logged.has("meeting: stopping by itself: The Zoom call ended."));
    ASSERT_TRUE(fx.ui.until([&] { return w->ended(); }));
    EXPECT_EQ(kept, 0);

    fresh();
    w = open_live();
    w->end_soon("The Zoom call ended.", ENDING_SECS, [&] { ++kept; });
    fx.time.advance(5);
    w->keep_going();
    EXPECT_EQ(kept, 1);
    EXPECT_TRUE(w->ending_bar()->isHidden());
    // Only 5 of the 15 s had passed when the user kept going, so 30 s more would run well past
    // zero if the timer were still counting.
    fx.time.advance(30);
    EXPECT_TRUE(w->live());
    EXPECT_TRUE(logged.has("meeting: kept going"));

    // The meeting stops being live (a final error) while counting: the countdown is dropped.
    w->end_soon("Nobody has spoken for 10 minutes.");
    send(status("Refused.", false, true));
    fx.time.advance(20);
    EXPECT_FALSE(w->ending());
    ASSERT_TRUE(fx.ui.until([&] { return w->ended(); }));
    EXPECT_EQ(fx.meeting->stops, 1);  // by the wind-down, not by the countdown
}

// Quiet is measured on the fake clock from the last speech. The table checks each limit from one
// side or the other, and the second half checks what sets the measure back.
TEST_F(LiveWindow, QuietEndWaitsForTheFullQuiet) {
    struct Case {
        const char* name;
        bool may_end, muted;
        double quiet;
        std::string why;  // "" for no countdown
    };
    const std::vector<Case> cases = {
        {"tied to a call", false, false, 20 * 60, ""},
        {"mic on, not yet", true, false, QUIET_END - 5, ""},
        {"mic on", true, false, QUIET_END + 1, QUIET_WHY},
        {"muted, 600 s is not enough", true, true, QUIET_END + 1, ""},
        {"muted", true, true, QUIET_END_MUTED + 1, QUIET_MUTED_WHY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        auto d = deps();
        // Answers whether quiet may end this meeting at all. With false, even 20 minutes of quiet
        // starts no countdown.
        d.quiet_end = [may = c.may_end] { return may; };
        auto* w = open_live(std::move(d));
        send(status("Live", true));
        if (c.muted) w->toggle_mic();
        // The positive cases go just 1 s past the limit, so the countdown has started but is far
        // from running out when it is checked.
        fx.time.advance(c.quiet);
        EXPECT_EQ(w->ending(), !c.why.empty());
        if (!c.why.empty()) {
            // rfind with position 0 finds the reason only at the very start, which makes this a
            // "starts with" check; the seconds left come after it.
            EXPECT_EQ(w->ending_text().rfind(c.why, 0), 0u) << w->ending_text();
        }
    }

    // Speech keeps it going; pausing dismisses a countdown, which needs another full quiet to return.
    fresh();
    auto* w = open_live();
    send(status("Live", true));
    fx.time.advance(QUIET_END - 10);
    // Unfinished text is enough to count as speech. The 20 s that follow bring the total to
    // QUIET_END + 10, but the quiet since this event is just 20 s.
    send(Json{{"type", "partial"}, {"who", "them"}, {"text", "hello"}});
    fx.time.advance(20);
    EXPECT_FALSE(w->ending());
    // Adds up to 20 + QUIET_END - 18, that is QUIET_END + 2 since the last speech, so the
    // countdown begins.
    fx.time.advance(QUIET_END - 20 + 2);
    EXPECT_TRUE(w->ending());
    w->toggle_pause();
    EXPECT_FALSE(w->ending());
    fx.time.advance(QUIET_END * 2);  // paused time is never quiet
    EXPECT_FALSE(w->ending());
    w->toggle_pause();
    // Counting starts anew on resuming: QUIET_END - 5 is still too short, and the 10 s after it
    // make QUIET_END + 5.
    fx.time.advance(QUIET_END - 5);
    EXPECT_FALSE(w->ending());
    fx.time.advance(10);
    EXPECT_TRUE(w->ending());
}

// Each control has to change both what the window shows and the fake behind it. Pausing reaches
// the session and the capture, while muting and the noise filter are checked on the capture.
TEST_F(LiveWindow, PauseMuteAndFilterReachTheCapture) {
    test::Lines logged;
    auto* w = open_live();
    send(status("Live", true));
    fx.time.advance(10);
    w->toggle_pause();
    EXPECT_TRUE(fx.meeting->paused());
    EXPECT_TRUE(fx.capture->paused());
    EXPECT_EQ(w->pause_button()->text(), "Resume");
    EXPECT_EQ(tip_of(w->pause_button()), "");  // no tooltip while paused
    EXPECT_EQ(w->pill()->text(), PAUSED);
    // A status from the server does not lift the pause on screen. After toggle_pause() the pill
    // returns to recording by itself, with no new status needed.
    send(status("Live", true));
    EXPECT_EQ(w->pill()->text(), PAUSED);
    fx.time.advance(50);  // paused time is left out of the timer
    w->toggle_pause();
    EXPECT_FALSE(fx.meeting->paused());
    EXPECT_FALSE(fx.capture->paused());
    EXPECT_EQ(w->pause_button()->text(), "");
    EXPECT_EQ(w->pill()->text(), RECORDING);
    EXPECT_EQ(w->pill()->colour(), RED);
    fx.time.advance(5.2);
    // 10 s before the pause and 5.2 s after it make 15.2 s, shown as 0:15. Counting the paused 50
    // s would have given 1:05.
    EXPECT_EQ(w->pill()->timer(), " · 0:15");
    EXPECT_TRUE(logged.has("meeting: paused") && logged.has("meeting: resumed"));

    fx.capture->level = 0.1f;  // 1.6 bars: one lit
    // The meter follows the capture's level on a timer, so the clock has to move before the new
    // level shows.
    fx.time.advance(0.5);
    EXPECT_EQ(w->mic()->level(), 1);
    w->toggle_mic();
    EXPECT_FALSE(fx.capture->mic_on());
    EXPECT_EQ(w->mic()->toggle()->text().trimmed(), "My mic muted");
    fx.time.advance(0.5);
    // The fake's level is still 0.1 here, so the meter reads zero because of the mute and not
    // because of silence.
    EXPECT_EQ(w->mic()->level(), 0);
    w->toggle_mic();
    EXPECT_TRUE(fx.capture->mic_on());

    // The noise filter: the capture at once, the setting only when it changed.
    QMenu* menu = w->mic_menu();
    // The menu belongs to the caller and is deleted below, before fresh() takes the window away.
    // Its single action starts out checked, as the filter is on until the user turns it off.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    menu->actions()[0]->trigger();
    EXPECT_FALSE(fx.capture->noise_filter());
    EXPECT_EQ(settings->get(NOISE_KEY), Json(false));
    EXPECT_EQ(saves, 1);
    // Sets the value that is already stored, so the save count must stay at 1.
    w->set_noise_filter(false);
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(logged.has("meeting: noise filter off"));
    delete menu;
    fresh();

    // The next meeting's capture starts with the stored choice.
    open_live();
    // fresh() replaced the window and reset the fakes but left the settings object alone, which is
    // where this false comes from.
    EXPECT_FALSE(fx.capture->noise_filter());
}

TEST_F(LiveWindow, EndingTheMeetingAndTheEndedButtons) {
    auto* w = open_live();
    // What the fake meeting gives as its notes once stopped; the window has to show this text
    // under the final label.
    fx.meeting->final_notes = "Action items:\n- Priya: send the deck (Friday)";
    send(status("Live", true));
    send(Json{{"type", "partial"}, {"who", "me"}, {"text", "one more"}});
    w->stop();
    EXPECT_EQ(w->state(), "stopping");
    EXPECT_EQ(w->end_button()->text(), "Ending…");
    EXPECT_FALSE(w->end_button()->isEnabled());
    EXPECT_EQ(w->pill()->text(), WRITING_NOTES);
    EXPECT_TRUE(w->pause_button()->isHidden());
    w->stop();  // a second press does nothing
    ASSERT_TRUE(fx.ui.until([&] { return w->ended(); }));
    EXPECT_EQ(fx.meeting->stops, 1);
    EXPECT_EQ(fx.meeting->stop_wait, STOP_WAIT);
    EXPECT_EQ(fx.capture->stops, 1);
    // "one more" never became a finished line, so ending the meeting clears it rather than leaving
    // it on screen.
    EXPECT_EQ(w->transcript()->partial().at("me"), "");
    EXPECT_EQ(w->notes()->text(), fx.meeting->final_notes);
    EXPECT_EQ(w->notes_label()->text(), FINAL_NOTES);
    EXPECT_EQ(w->pill()->text(), ENDED_SAVED);
    EXPECT_EQ(w->end_button()->text(), "Close");
    EXPECT_TRUE(w->end_button()->isEnabled());
    ASSERT_NE(w->library_button(), nullptr);
    EXPECT_EQ(w->library_button()->text(), "Open in library");
    send(status("Live", true));  // ignored once ended
    EXPECT_EQ(w->pill()->text(), ENDED_SAVED);

    w->library_button()->click();
    fx.ui.drain();
    // The window goes away through Qt's deferred deletion, which plain event processing may not
    // carry out here, so those events are delivered explicitly. `w` must not be used after this;
    // `win` tells whether the window is gone.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(win.isNull());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(opened_library, "m1");
}

// The meeting starts first and the capture second. An error unset means that step succeeds; an
// empty one is a failure without a message, for which the window supplies CANT_START.
TEST_F(LiveWindow, StartFailures) {
    struct Case {
        const char* name;
        std::optional<std::string> meeting_error, capture_error;
        std::string shown;
        bool server_ended;
    };
    const std::vector<Case> cases = {
        {"server unreachable", "Can't reach the Ambrel server. Check the internet connection.", std::nullopt,
         "Can't reach the Ambrel server. Check the internet connection.", false},
        {"a failure without words", "", std::nullopt, CANT_START, false},
        {"neither side opens", std::nullopt,
         "Neither the microphone nor the computer's sound could be opened.",
         "Neither the microphone nor the computer's sound could be opened.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        fx.prepare_meeting = [&](test::FakeMeeting& m) { m.start_error = c.meeting_error; };
        fx.prepare_capture = [&](test::FakeCapture& cap) { cap.start_error = c.capture_error; };
        win = new MeetingWindow(deps());
        // Waits for the sentence as well as for the ended state, so the checks below do not depend
        // on which of the two comes first.
        ASSERT_TRUE(fx.ui.until([&] { return win->ended() && win->pill()->text() == c.shown; }));
        fx.ui.drain();
        EXPECT_EQ(win->pill()->text(), c.shown);
        EXPECT_EQ(win->pill()->colour(), RED);
        EXPECT_EQ(win->end_button()->text(), "Close");
        // When the session itself fails there is nothing to end. When the capture fails the
        // session is already running, so it has to be stopped once.
        EXPECT_EQ(fx.meeting->stops, c.server_ended ? 1 : 0);
    }
}

TEST_F(LiveWindow, TheRealSessionsSentenceReachesThePill) {
    MeetingLink link;
    link.token = [] { return std::string("token"); };
    link.request = [](const std::string&, const std::string&, double, const RequestArgs&) {
        return std::optional<HttpAnswer>();  // no answer from the server
    };
    auto d = deps();
    // Swaps the fake session for one made by meeting_maker(), leaving just the request faked. A
    // token is supplied, so the failure comes from the unanswered request.
    d.make_meeting = meeting_maker(link);
    win = new MeetingWindow(std::move(d));
    ASSERT_TRUE(fx.ui.until([&] { return win->ended(); }));
    EXPECT_EQ(win->pill()->text(), CANT_REACH);
    EXPECT_EQ(fx.capture->starts, 0);
}

TEST_F(LiveWindow, EndPressedWhileStarting) {
    auto gate = std::make_shared<test::Gate>();
    // Keeps the start from finishing, so that stop() is pressed in the middle of it. The start
    // then completes into a window that is already stopping.
    fx.prepare_meeting = [&](test::FakeMeeting& m) { m.start_gate = gate; };
    win = new MeetingWindow(deps());
    fx.ui.drain();
    EXPECT_EQ(win->state(), "starting");
    win->stop();
    EXPECT_EQ(win->state(), "stopping");
    gate->open();
    ASSERT_TRUE(fx.ui.until([&] { return win->ended(); }));
    EXPECT_EQ(fx.capture->starts, 0);  // no capture was left open
    EXPECT_EQ(fx.meeting->stops, 1);   // the meeting the server had started is ended
}

// Closing a live window asks first: refusing keeps the meeting, agreeing stops it. A third close
// during the stop asks nothing, which is why `asked` stays at 2.
TEST_F(LiveWindow, TheCloseRule) {
    int asked = 0;
    bool answer = false;
    auto d = deps();
    d.confirm = [&](QWidget*, const std::string& title, const std::string& text) {
        ++asked;
        EXPECT_EQ(title, "End the meeting?");
        EXPECT_EQ(text, "Stop transcribing this meeting?");
        return answer;
    };
    auto* w = open_live(std::move(d));
    // Shown first so that isHidden() further down proves something; a window that was never shown
    // counts as hidden already.
    w->show();
    w->close();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(w->live());
    answer = true;
    w->close();
    EXPECT_EQ(w->state(), "stopping");
    w->close();  // while stopping: hidden, closes once ended
    EXPECT_TRUE(w->isHidden());
    EXPECT_TRUE(w->closing());
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(fx.ui.until([&] {
        // Delivered on each pass, because the window deletes itself at some point after it has
        // ended and until() has to notice that.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return win.isNull();
    }));
    EXPECT_EQ(closed, 1);
}

TEST_F(LiveWindow, RenamingASpeaker) {
    struct Case {
        const char* name;
        // The key the fake answers a rename with: the same key for a plain rename, another
        // speaker's key for a merge, unset for no answer. After a merge the name comes from the
        // meeting's record, hence "Dana Merged" and not the name typed.
        std::optional<std::string> key;
        bool merged;
        std::string expect_name, notice;
    };
    const std::vector<Case> cases = {
        {"renamed", std::string("s1"), false, "Dana", ""},
        {"merged into another speaker", std::string("s2"), true, "Dana Merged", ""},
        {"no answer", std::nullopt, false, "Speaker 1", RENAME_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        fx.prepare_meeting = [&](test::FakeMeeting& m) {
            m.rename_key = c.key;
            if (c.merged)
                m.record = Json{{"lines", Json::array({Json{{"id", 1},
                                                            {"who", "s2"},
                                                            {"name", "Dana Merged"},
                                                            {"at", 0},
                                                            {"text", "Hello."}}})}};
        };
        auto d = deps();
        d.ask_name = [](QWidget*, const std::string& current, const std::string&) {
            EXPECT_EQ(current, "Speaker 1");
            return std::string("  Dana ");
        };
        auto* w = open_live(std::move(d));
        send(line(1, "s1", "Hello.", 0, "Speaker 1"));
        w->rename_speaker("s1", "Speaker 1", 1);
        // Waits for the name and the notice together. Without an answer the name is right from the
        // start, so it is the notice that shows the attempt is over.
        ASSERT_TRUE(fx.ui.until([&] {
            return w->people()->tip_text() == c.expect_name && w->notice()->text().toStdString() == c.notice;
        })) << w->people()->tip_text();
        // The typed "  Dana " reaches the session trimmed.
        EXPECT_EQ(fx.meeting->renames, std::vector<std::string>{"s1=Dana"});
        EXPECT_EQ(w->notice()->isVisibleTo(w), !c.notice.empty());
    }
}

TEST_F(LiveWindow, AskingAndCopying) {
    auto* w = open_live();
    w->advisor()->entry()->setText("What did we decide?");
    w->advisor()->submit();
    ASSERT_TRUE(fx.ui.until([&] { return !w->advisor()->waiting(); }));
    EXPECT_EQ(fx.meeting->asked, std::vector<std::string>{"What did we decide?"});
    // Two entries: the question first, then the answer under "ai".
    ASSERT_EQ(w->advisor()->chat().size(), 2u);
    EXPECT_EQ(w->advisor()->chat()[1], (std::pair<std::string, std::string>{"ai", "An answer."}));

    std::vector<std::string> copied;
    bool refuse = false;
    // The copy function is handed over when the window is built, so trying another one takes a new
    // window.
    fresh();
    auto d = deps();
    d.copy_text = [&](const std::string& t) {
        if (refuse) throw std::runtime_error("clipboard busy");
        copied.push_back(t);
    };
    w = open_live(std::move(d));
    send(line(1, "s1", "Hello there.", 0, "Ana"));
    send(Json{{"type", "notes"}, {"text", "Key points:\n- budget"}});
    w->copy_transcript_button()->click();
    w->copy_notes_button()->click();
    // The transcript is copied as time, name and text. In the notes the heading "Key points:"
    // loses its colon.
    EXPECT_EQ(copied, (std::vector<std::string>{"[0:00] Ana: Hello there.", "Key points\n- budget"}));
    test::Lines logged;
    // From here the copy function throws. The click must end in a log line and not let the
    // exception out into Qt's event handling.
    refuse = true;
    w->copy_notes_button()->click();
    EXPECT_TRUE(logged.has("meeting copy failed: "));
    fx.time.advance(2);  // the check mark goes back to the copy icon without trouble
}

TEST_F(LiveWindow, AskingBeforeTheMeetingHasAnId) {
    auto gate = std::make_shared<test::Gate>();
    fx.prepare_meeting = [&](test::FakeMeeting& m) { m.start_gate = gate; };
    win = new MeetingWindow(deps());
    win->advisor()->entry()->setText("Anything?");
    win->advisor()->submit();
    EXPECT_FALSE(win->advisor()->waiting());  // answered at once, with the sentence in the answer's place
    EXPECT_EQ(win->advisor()->chat().size(), 1u);
    // Lets the start go through, so the window is live and not halfway through starting when
    // TearDown() deletes it.
    gate->open();
    fx.ui.until([&] { return win->live(); });
}

TEST_F(LiveWindow, EventsForAWindowThatIsGoneAreDropped) {
    auto* w = open_live();
    test::FakeMeeting* m = fx.meeting;
    auto keep = w->done_flag();  // holds the session
    ASSERT_TRUE(keep);
    delete w;
    // The fake is still valid although the window is gone, because `keep` holds the session. `win`
    // has become null by itself, so TearDown() has nothing left to delete.
    m->send(line(1, "s1", "Too late.", 0));
    m->send(status("Live", true));
    fx.ui.drain();  // nothing runs against the destroyed window
    EXPECT_TRUE(keep());
}

TEST_F(LiveWindow, WaitsForThePreviousMeeting) {
    std::atomic<int> polls{0};
    auto d = deps();
    // Answers false twice and true from the third call on. The window must hold back its own start
    // until then, so reaching live() implies at least three polls.
    d.after = [&] { return ++polls >= 3; };
    open_live(std::move(d));
    EXPECT_GE(polls, 3);
    EXPECT_EQ(fx.meeting->grace, AFTER_GRACE);
}

TEST_F(LiveWindow, HeaderTexts) {
    auto* w = open_live(deps("Zoom"));
    EXPECT_EQ(w->windowTitle(), "Ambrel meeting · Zoom");
    EXPECT_EQ(w->minimumSize(), QSize(880, 560));
    // Live already, but no status has arrived: the pill changes on the server's word and not when
    // the start finishes.
    EXPECT_EQ(w->pill()->text(), STARTING);
    EXPECT_EQ(tip_of(w->mic()->toggle()), "Mute your mic in this meeting");
    EXPECT_EQ(tip_of(w->mic()->chevron()), "Mic options");
    EXPECT_EQ(tip_of(w->pause_button()), "Pause");
    EXPECT_EQ(tip_of(w->layout_button()), "Layout");
    w->toggle_mic();
    EXPECT_EQ(tip_of(w->mic()->toggle()), "Turn your mic back on in this meeting");
    EXPECT_EQ(w->end_button()->text(), "End meeting");
    EXPECT_EQ(w->library_button(), nullptr);
    // A very long status from the server is cut to fit, never pushing the buttons off.
    send(status(std::string(2000, 'x')));
    // The pill still holds all 2000 characters; just its width is limited, with 80 pixels allowed
    // beyond the text.
    EXPECT_EQ(w->pill()->text().size(), 2000u);
    EXPECT_LE(w->pill()->sizeHint().width(), PILL_TEXT_MAX + 80);
}

}  // namespace
}  // namespace ambrel::meetings
