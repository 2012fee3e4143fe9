// The meetings coordinator with fake windows and a fake detector, and the real prompt offscreen.
#include "meeting_windows/meetings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <chrono>
#include <deque>
#include <thread>

#include "core/settings.h"
#include "gui/qt_app.h"
#include "meeting_windows/meeting_prompt.h"
#include "support/tempdir.h"

namespace ambrel {
namespace {

// Stands in for a meeting window. The test sets its state by hand, and it writes down each call
// the coordinator makes, in order and with the reason given. The state is behind a lock because
// `busy` is also asked from a second thread.
class FakeLive : public LiveWindow {
  public:
    explicit FakeLive(LiveSpec s, std::string id) : spec(std::move(s)), id_(std::move(id)) {}
    std::string state() const override {
        std::lock_guard<std::mutex> g(lock_);
        return state_;
    }
    void set(const std::string& s) {
        std::lock_guard<std::mutex> g(lock_);
        state_ = s;
    }
    std::string meeting_id() const override { return id_; }
    std::function<bool()> done() const override {
        // The function returned refers to this object, so it may only be called while the fake
        // exists. The fixture's `live_` holds it for that long.
        return [this] { return done_flag.load(); };
    }
    void bring_up() override { calls.push_back("bring_up"); }
    void end_soon(const std::string& why, std::function<void()> on_keep) override {
        calls.push_back("end_soon " + why);
        // Kept so that a test can play the user's press on Keep recording by calling `keep`.
        keep = std::move(on_keep);
    }
    void cancel_end() override { calls.push_back("cancel_end"); }

    LiveSpec spec;
    std::vector<std::string> calls;
    std::function<void()> keep;
    std::atomic<bool> done_flag{false};

  private:
    mutable std::mutex lock_;
    std::string state_ = "starting";
    std::string id_;
};

class FakeLibrary : public LibraryWindow {
  public:
    explicit FakeLibrary(LibrarySpec s) : spec(std::move(s)) {}
    void bring_up(const std::optional<std::string>& select) override {
        // Writes "-" when no meeting is to be selected, which keeps that apart from an id that is
        // empty.
        raised.push_back(select.value_or("-"));
    }
    LibrarySpec spec;
    std::vector<std::string> raised;
};

// Deferred deletes are sent explicitly, because without a running event loop `processEvents` alone
// leaves them waiting. Closed windows would then still be found.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Settles first, so a prompt that has just closed is not counted. It goes through all top-level
// widgets and not just the coordinator's current prompt, which also finds an older one left on
// screen.
int prompts_on_screen() {
    settle();
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<Prompt*>(w) && w->isVisible()) ++n;
    return n;
}

// Runs the real coordinator with everything around it replaced. Work meant for the window thread
// lands in `queue_` and waits for `drain`, and the detector's two callbacks are kept so that a
// test can report calls itself. The windows made are kept in order in `live_` and `libraries_`.
class MeetingsTest : public ::testing::Test {
  protected:
    void SetUp() override { test::qt_app(); }
    void TearDown() override {
        // The coordinator goes before the queue, the settings and the fakes its callbacks refer
        // to.
        m_.reset();
        settle();
    }

    // Tests that make a second coordinator reset `m_` first. Otherwise the old one would still be
    // there while the new one is being built.
    Meetings& make(bool detect = true) {
        MeetingsDeps d;
        d.ui_call = [this](std::function<void()> fn) { queue_.push_back(std::move(fn)); };
        d.ready = [this] { return ready_; };
        d.dictating = [] { return false; };
        d.settings = &settings_;
        d.list = [this](const std::string& q, const std::optional<std::string>& live) {
            // Notes the query and the live meeting's id as "query|id", with "-" for no id. It
            // returns three meetings whatever is asked, so the coordinator has to do the limiting.
            listed_.push_back(q + "|" + live.value_or("-"));
            return std::vector<Json>{{{"id", "a"}}, {{"id", "b"}}, {{"id", "c"}}};
        };
        d.make_live = [this](LiveSpec spec) {
            // Ids follow the order of making: the first window is "m1", the second "m2". Clearing
            // `live_` starts again at "m1".
            auto w = std::make_shared<FakeLive>(std::move(spec), "m" + std::to_string(live_.size() + 1));
            live_.push_back(w);
            return w;
        };
        d.make_library = [this](LibrarySpec spec) {
            auto l = std::make_shared<FakeLibrary>(std::move(spec));
            libraries_.push_back(l);
            return l;
        };
        d.make_detector = [this](std::function<void(const std::string&)> on_start,
                                 std::function<void(const std::string&)> on_end) {
            ++detectors_;
            on_start_ = std::move(on_start);
            on_end_ = std::move(on_end);
            // The first function tells which program holds the microphone, the second stops the
            // detector. Both read the fixture, so a test can change `held_` at any time.
            return CallDetector{[this] { return held_; }, [this] { ++stopped_; }};
        };
        d.detect = detect;
        m_ = std::make_unique<Meetings>(std::move(d));
        return *m_;
    }
    void drain() {
        while (!queue_.empty()) {
            // Taken off the queue before it runs, so a call that queues another one doesn't
            // disturb it. The loop then runs the new one too.
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            fn();
        }
        settle();
    }
    void call_starts(const std::string& app) {
        on_start_(app);  // as from the detector's thread: nothing happens until the window thread runs it
        drain();
    }
    void call_ends(const std::string& app) {
        on_end_(app);
        drain();
    }
    // Null when there is no prompt.
    Prompt* prompt() { return dynamic_cast<Prompt*>(m_->prompt()); }
    FakeLive& live(std::size_t i) { return *live_.at(i); }
    // A meeting started from the prompt for `app`, now live.
    FakeLive& tied_meeting(const std::string& app) {
        call_starts(app);
        EXPECT_NE(prompt(), nullptr);
        if (prompt()) prompt()->start_button()->click();
        settle();
        live_.back()->set("live");
        return *live_.back();
    }

    test::TempDir dir_;
    Settings settings_{dir_ / "settings.json"};
    bool ready_ = true;
    std::deque<std::function<void()>> queue_;
    std::vector<std::shared_ptr<FakeLive>> live_;
    std::vector<std::shared_ptr<FakeLibrary>> libraries_;
    std::vector<std::string> listed_;
    std::function<void(const std::string&)> on_start_, on_end_;
    std::optional<std::string> held_;
    int detectors_ = 0, stopped_ = 0;
    std::unique_ptr<Meetings> m_;
};

// Walks through the states a meeting window can be in. Starting, live and stopping hold the prompt
// back, while an ended meeting that is still open does not.
TEST_F(MeetingsTest, ADetectionAsksOnlyWhenNoMeetingRunsAndSomeoneIsSignedIn) {
    struct Case {
        const char* window;  // the state of the meeting window open at that moment, or none
        bool ready;
        bool asks;
    };
    const Case cases[] = {{nullptr, true, true}, {nullptr, false, false},   {"starting", true, false},
                          {"live", true, false}, {"stopping", true, false}, {"ended", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window ? c.window : "no window") + (c.ready ? "" : ", signed out"));
        m_.reset();
        // Without this `live(0)` would be the window of an earlier case.
        live_.clear();
        auto& m = make();
        ready_ = c.ready;
        if (c.window) {
            m.open_new();
            live(0).set(c.window);
        }
        call_starts("Zoom");
        EXPECT_EQ(prompts_on_screen(), c.asks ? 1 : 0);
        if (c.asks) {
            ASSERT_NE(prompt(), nullptr);
            EXPECT_EQ(prompt()->title().toStdString(), "Meeting detected in Zoom");
        }
        EXPECT_EQ(live_.size(), c.window ? 1u : 0u) << "detection alone records nothing";
    }
    // A new detection replaces the prompt on screen.
    call_starts("Teams");
    call_starts("Slack");
    EXPECT_EQ(prompts_on_screen(), 1);
    EXPECT_EQ(prompt()->title().toStdString(), "Meeting detected in Slack");
}

// Follows the tie between a meeting and its call. While it holds, the call's end starts the
// countdown and quiet does not. Keeping the recording cuts the tie for good.
TEST_F(MeetingsTest, AMeetingStartedFromThePromptEndsWithTheCallUnlessKeptGoing) {
    make();
    auto& w = tied_meeting("Zoom");
    EXPECT_EQ(prompts_on_screen(), 0);
    EXPECT_EQ(w.spec.app, "Zoom");
    EXPECT_FALSE(w.spec.after) << "nothing before it to wait for";
    EXPECT_FALSE(w.spec.quiet_end()) << "tied to the call, it never ends by quiet";

    call_ends("Zoom");
    ASSERT_EQ(w.calls, (std::vector<std::string>{"end_soon The Zoom call ended."}));
    // The countdown alone doesn't untie the meeting, since the call may still come back.
    EXPECT_FALSE(w.spec.quiet_end());
    w.keep();  // Keep recording
    EXPECT_EQ(m_->auto_app(), std::nullopt);
    EXPECT_TRUE(w.spec.quiet_end()) << "untied: from now on a long quiet may end it";

    // The call coming back no longer concerns this meeting, and no prompt shows while it runs.
    call_starts("Zoom");
    EXPECT_EQ(w.calls.size(), 1u);
    EXPECT_EQ(prompts_on_screen(), 0);
}

// Only the program the meeting is tied to can cancel its countdown. The exact list of calls shows
// that Slack caused none.
TEST_F(MeetingsTest, TheCallComingBackInTimeDropsTheCountdown) {
    make();
    auto& w = tied_meeting("Teams");
    call_ends("Teams");
    call_starts("Slack");  // another program: not this meeting's call
    call_starts("Teams");
    EXPECT_EQ(w.calls, (std::vector<std::string>{"end_soon The Teams call ended.", "cancel_end"}));
    EXPECT_EQ(prompts_on_screen(), 0);
    EXPECT_FALSE(w.spec.quiet_end());
}

TEST_F(MeetingsTest, TheCallEndingClosesThePromptAndAnEndedMeetingIsLeftAlone) {
    make();
    call_starts("Webex");
    ASSERT_EQ(prompts_on_screen(), 1);
    call_ends("Webex");
    EXPECT_EQ(prompts_on_screen(), 0);
    EXPECT_EQ(m_->prompt(), nullptr);

    auto& w = tied_meeting("Webex");
    w.set("ended");
    call_ends("Webex");
    EXPECT_TRUE(w.calls.empty()) << "an ended meeting gets no countdown";
    // The tie is given up all the same, so it can't be carried into a later meeting.
    EXPECT_EQ(m_->auto_app(), std::nullopt);
}

// A meeting started by hand has no prompt to tell it the program, so the coordinator asks the
// detector who holds the microphone at that moment.
TEST_F(MeetingsTest, StartOnTheMainWindowTakesTheCallHeldOnTheMicrophone) {
    auto& m = make();
    held_ = "Teams";
    m.open_new();
    EXPECT_EQ(live(0).spec.app, "Teams");
    EXPECT_FALSE(live(0).spec.quiet_end());
    live(0).set("live");
    EXPECT_EQ(m.open_new(), &live(0)) << "the live one is brought up, no second window";
    EXPECT_EQ(live(0).calls, (std::vector<std::string>{"bring_up"}));
    call_ends("Teams");
    EXPECT_EQ(live(0).calls.back(), "end_soon The Teams call ended.");

    // With no call held (or detection off) the meeting is untied.
    live(0).set("ended");
    held_.reset();
    m.open_new();
    ASSERT_EQ(live_.size(), 2u);
    EXPECT_EQ(live(1).spec.app, "");
    EXPECT_TRUE(live(1).spec.quiet_end());
}

// Two meetings overlap here: the first still writes its notes while the second starts. `busy` must
// cover both, while `live_id` and `window` speak of the newer one.
TEST_F(MeetingsTest, ANewMeetingWaitsForTheOneStillWritingItsNotesAndStaysBusy) {
    auto& m = make();
    EXPECT_FALSE(m.busy());
    m.open_new();
    EXPECT_TRUE(m.busy()) << "busy from the moment it starts";
    EXPECT_EQ(m.live_id(), "m1");
    live(0).set("live");
    // Three meetings come back from the list, and the limit cuts them to two.
    EXPECT_EQ(m.recent(2).size(), 2u);
    EXPECT_EQ(listed_, (std::vector<std::string>{"|m1"}));

    live(0).set("stopping");
    EXPECT_EQ(m.live_id(), "m1");
    m.open_new();
    ASSERT_EQ(live_.size(), 2u);
    ASSERT_TRUE(live(1).spec.after);
    EXPECT_FALSE(live(1).spec.after());
    live(0).done_flag = true;
    EXPECT_TRUE(live(1).spec.after()) << "handed the old client's done flag";

    live(1).set("ended");  // the new one failed to start
    EXPECT_TRUE(m.busy()) << "the old one is still writing its notes";
    // The current window has ended, so there is no live id, even though the first meeting is still
    // stopping.
    EXPECT_EQ(m.live_id(), std::nullopt);
    // The updater asks from its own thread.
    bool from_thread = false;
    // Only the answer is fetched on the thread. It is checked after the join, back in the test.
    std::thread([&] { from_thread = m.busy(); }).join();
    EXPECT_TRUE(from_thread);

    live(0).set("ended");
    // Both have ended, which is enough: their windows are still open and are closed only below.
    EXPECT_FALSE(m.busy());
    live(0).spec.on_closed();
    live(1).spec.on_closed();
    EXPECT_EQ(m.window(), nullptr);
    EXPECT_FALSE(m.busy());
    EXPECT_EQ(m.recent().size(), 3u);
    EXPECT_EQ(listed_.back(), "|-");
}

TEST_F(MeetingsTest, SwitchingDetectionOffUntiesTheMeetingAndDropsLateDetections) {
    auto& m = make();
    EXPECT_TRUE(m.detecting());
    auto& w = tied_meeting("Zoom");
    // A copy of the first detector's callback, to be called after that detector was stopped.
    auto old_start = on_start_;
    m.set_detect(false);
    EXPECT_EQ(stopped_, 1);
    EXPECT_FALSE(m.detecting());
    EXPECT_TRUE(w.spec.quiet_end());
    // Read afresh from the file, so this proves the choice was written and not just held in
    // memory. The default given is the opposite of what is expected, so an unwritten setting would
    // fail.
    Settings saved(dir_ / "settings.json");
    saved.load();
    EXPECT_FALSE(saved.get_bool("meeting_detect", true));

    // An ended meeting no longer holds a prompt back. If none appears below, it is because
    // detection is off.
    w.set("ended");
    old_start("Zoom");  // a look that was under way when detection went off
    drain();
    EXPECT_EQ(prompts_on_screen(), 0);

    m.set_detect(true);
    EXPECT_EQ(detectors_, 2);
    saved.load();
    EXPECT_TRUE(saved.get_bool("meeting_detect", false));
    call_starts("Zoom");
    EXPECT_EQ(prompts_on_screen(), 1);

    // Made while the setting is off, nothing is detected.
    m_.reset();
    settings_.set("meeting_detect", false);
    // Detection is asked for here with the default argument, yet the stored setting wins: the
    // count of detectors stays at 2.
    make();
    EXPECT_EQ(detectors_, 2);
    EXPECT_FALSE(m_->detecting());
}

// The menu entry opens the library as long as no `show_page` is set. Every way into the library,
// from the menu, a direct call or a live window, must end in the same one until it is closed.
TEST_F(MeetingsTest, TheTrayItemAndTheLibraryWindow) {
    auto& m = make();
    auto items = m.menu_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "Meetings");
    items[0].run();
    EXPECT_TRUE(libraries_.empty()) << "runs on the window thread";
    drain();
    ASSERT_EQ(libraries_.size(), 1u) << "no page to show: the library opens";
    EXPECT_EQ(libraries_[0]->spec.select, std::nullopt);

    m.open_library("m7");
    EXPECT_EQ(libraries_.size(), 1u) << "one library at a time";
    EXPECT_EQ(libraries_[0]->raised, (std::vector<std::string>{"m7"}));

    // Its Start meeting opens a live window, and it sees the meeting being recorded.
    libraries_[0]->spec.on_new();
    ASSERT_EQ(live_.size(), 1u);
    EXPECT_EQ(libraries_[0]->spec.live_id(), "m1");
    // The live window's "Open in library" reaches the same library.
    live(0).spec.on_library("m1");
    EXPECT_EQ(libraries_[0]->raised.back(), "m1");

    libraries_[0]->spec.on_closed();
    drain();
    m.open_library("m3");
    ASSERT_EQ(libraries_.size(), 2u);
    // The closed library is not raised again. A new one is made and gets the meeting to select
    // with its construction.
    EXPECT_EQ(libraries_[1]->spec.select, "m3");

    int shown = 0;
    m.show_page = [&] { ++shown; };
    // The entry taken from the menu earlier picks up `show_page` although it was set later, so it
    // looks when it runs.
    items[0].run();
    drain();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(libraries_.size(), 2u);
}

class PromptTest : public ::testing::Test {
  protected:
    void SetUp() override { test::qt_app(); }
    void TearDown() override { settle(); }
};

// Checks the prompt on its own, without the coordinator. Each button closes it, and only Start
// passes the program's name on.
TEST_F(PromptTest, SitsAtTheLowerRightOfTheWorkAreaAndAnswersOnce) {
    std::vector<std::string> started;
    QPointer<Prompt> p = new Prompt(nullptr, "Teams", [&](const std::string& a) { started.push_back(a); });
    EXPECT_EQ(p->life_ms(), PROMPT_LIFE_MS);
    EXPECT_EQ(p->life_ms(), 30000);
    EXPECT_TRUE(p->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(p->windowFlags() & Qt::WindowStaysOnTopHint);
    QRect work = p->screen()->availableGeometry();
    QRect at = p->frameGeometry();
    EXPECT_EQ(at.width(), 330);
    // Measured against the work area, which leaves out taskbars. Qt's `right` and `bottom` both
    // lie one pixel inside the true edge, which cancels out in the difference.
    EXPECT_EQ(work.right() - at.right(), 24);
    EXPECT_EQ(work.bottom() - at.bottom(), 72);
    EXPECT_GE(at.height(), p->minimumSizeHint().height()) << "as high as its content";
    EXPECT_EQ(p->title().toStdString(), "Meeting detected in Teams");
    EXPECT_EQ(p->start_button()->width(), 96);
    EXPECT_EQ(p->not_now_button()->width(), 96);
    // The gap between the buttons: with Start at x = 100 it ends at 196, and Not now has to begin
    // at 204.
    EXPECT_EQ(p->not_now_button()->x() - (p->start_button()->x() + 96), 8);

    p->start_button()->click();
    settle();
    EXPECT_EQ(started, (std::vector<std::string>{"Teams"}));
    EXPECT_TRUE(p.isNull()) << "Start closes it";

    QPointer<Prompt> q = new Prompt(nullptr, "Zoom", [&](const std::string& a) { started.push_back(a); });
    q->not_now_button()->click();
    settle();
    EXPECT_TRUE(q.isNull());
    EXPECT_EQ(started.size(), 1u) << "Not now starts nothing";
}

// Gives the prompt a life of 50 ms instead of the usual 30 s, so that its real timer can run out
// within the test.
TEST_F(PromptTest, ClosesItselfWhenNobodyAnswers) {
    bool started = false;
    QPointer<Prompt> p = new Prompt(
        nullptr, "Zoom", [&](const std::string&) { started = true; }, 50);
    // The 10 s only bound a failing run. The loop ends as soon as the prompt is gone.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!p.isNull() && std::chrono::steady_clock::now() < end) {
        // Lets the prompt's timer fire and then carries out the delete it asks for. Without this
        // the wait would run to its limit.
        settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(p.isNull());
    EXPECT_FALSE(started) << "nothing recorded";
}

}  // namespace
}  // namespace ambrel
