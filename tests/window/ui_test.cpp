/*
 * Drives the application window through its own widgets and checks what a user would see there.
 * Fixture fills an App record with lambdas over its fields, so a test alters a field and then has
 * the Ui look again. Sign-in runs off the test thread, so its outcome is awaited with pump_until,
 * while account and sign_ins sit behind a mutex. Tests that build a Ui declare the Fixture first,
 * because the callbacks point into it and the Ui has to be destroyed before the root widget. The
 * last two tests need no Ui and exercise the root window and the click helper directly.
 */
#include "window/ui.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/settings.h"
#include "gui/qt_app.h"
#include "support/qt_pump.h"
#include "support/tempdir.h"
#include "window/style.h"

namespace ambrel::ui {
namespace {

using test::pump_until;

struct Fixture {
    test::TempDir dir;
    // Built from dir, so dir has to stay declared above it.
    Settings settings{dir / "settings.json"};
    // Guards account and sign_ins only; state, history and board are read without it.
    std::mutex lock;
    std::string account = "signed_out";
    std::string state = "idle";
    std::vector<std::pair<std::string, std::string>> sign_ins;
    std::function<std::string(const std::string&, const std::string&)> answer = [](auto&, auto&) {
        return std::string();
    };
    std::vector<Json> history;
    std::vector<std::string> copied;
    std::map<std::string, HealthEntry> board;
    QWidget* root = nullptr;

    // The lambdas capture this and settings is passed as a pointer, so the returned App is usable
    // only while the Fixture lives, and later changes to the fields show through it.
    App app() {
        test::qt_app();
        settings.load();
        App a;
        a.settings = &settings;
        a.save_settings = [] {};
        a.hotkey_name = [] { return std::string("Ctrl + Win"); };
        a.get_state = [this] { return state; };
        a.account_state = [this] {
            std::lock_guard<std::mutex> g(lock);
            return account;
        };
        a.sign_in = [this](const std::string& e, const std::string& p) {
            {
                std::lock_guard<std::mutex> g(lock);
                sign_ins.emplace_back(e, p);
            }
            // Called after the lock is released: an answer may call set_account, which takes the
            // same non-recursive mutex and would deadlock if it were still held.
            return answer(e, p);
        };
        // Gives the first n entries, or all of them when n is absent or not below the size. With
        // two entries, n = 1 yields only the first, which is why tests list the newest entry
        // first.
        a.read_history = [this](std::optional<std::size_t> n) {
            if (n && *n < history.size())
                return std::vector<Json>(history.begin(), history.begin() + long(*n));
            return history;
        };
        a.health = [this] { return board; };
        a.copy_text = [this](const std::string& t) { copied.push_back(t); };
        return a;
    }
    void set_account(const std::string& s) {
        std::lock_guard<std::mutex> g(lock);
        account = s;
    }
    std::size_t calls() {
        std::lock_guard<std::mutex> g(lock);
        return sign_ins.size();
    }
    ~Fixture() { delete root; }
    // Remembers the root so that the destructor can delete it. Call it once per Fixture, since a
    // second call would lose the first pointer.
    QWidget* make_root() { return root = make_root_window(); }
};

TEST(Window, SignInSendsTheCleanedAddressOnce) {
    Fixture f;
    std::promise<void> release;
    // Shared because std::function needs a copyable lambda, and a plain std::future can only be
    // moved.
    std::shared_future<void> gate = release.get_future().share();
    f.answer = [gate, &f](const std::string&, const std::string&) {
        gate.wait();
        // The account turns ready before the answer returns, so the window finds it ready once the
        // sign-in completes.
        f.set_account("ready");
        return std::string();
    };
    Ui w(f.make_root(), f.app());
    ASSERT_TRUE(w.gate_showing());
    SignInScreen* s = w.sign_in_screen();
    s->email()->setText("  Me@Example.COM ");
    s->password()->setText(" pass word ");
    emit s->password()->returnPressed();
    emit s->password()->returnPressed();  // a second Enter while the first runs
    // The answer is still blocked on the gate, so the in-progress state cannot pass before these
    // checks.
    EXPECT_EQ(s->message()->text().toStdString(), SIGNING_IN);
    EXPECT_FALSE(s->button()->isEnabled());
    release.set_value();
    ASSERT_TRUE(pump_until([&] { return !w.gate_showing(); }));
    ASSERT_EQ(f.calls(), 1u);
    EXPECT_EQ(f.sign_ins[0].first, "me@example.com");
    EXPECT_EQ(f.sign_ins[0].second, " pass word ");  // the password as typed
    EXPECT_TRUE(s->password()->text().isEmpty());
    EXPECT_TRUE(s->message()->text().isEmpty());
    EXPECT_EQ(w.page(), "Home");
}

TEST(Window, FailedSignInKeepsThePasswordAndShowsTheSentence) {
    Fixture f;
    f.answer = [](auto&, auto&) { return std::string("server said 401"); };
    Ui w(f.make_root(), f.app());
    SignInScreen* s = w.sign_in_screen();
    s->email()->setText("a@b.c");
    s->password()->setText("wrong");
    s->button()->click();
    // Submitting disables the button at once, so finding it enabled again means the attempt has
    // ended.
    ASSERT_TRUE(pump_until([&] { return s->button()->isEnabled(); }));
    EXPECT_EQ(s->message()->text().toStdString(), "server said 401");
    EXPECT_EQ(s->password()->text().toStdString(), "wrong");
    EXPECT_TRUE(w.gate_showing());

    // An exception is shown behind a fixed prefix and cut to 80 characters: of the 200 x's thrown,
    // 80 remain.
    f.answer = [](auto&, auto&) -> std::string { throw std::runtime_error(std::string(200, 'x')); };
    s->button()->click();
    ASSERT_TRUE(pump_until([&] { return s->button()->isEnabled(); }));
    EXPECT_EQ(s->message()->text().toStdString(), "Something went wrong: " + std::string(80, 'x'));

    // An empty field never reaches the server.
    s->password()->clear();
    s->submit();
    EXPECT_EQ(s->message()->text().toStdString(), ENTER_BOTH);
    EXPECT_EQ(f.calls(), 2u);
}

TEST(Window, ConnectingThenReady) {
    Fixture f;
    f.account = "connecting";
    Ui w(f.make_root(), f.app());
    EXPECT_TRUE(w.gate_showing());
    EXPECT_EQ(w.sign_in_screen()->message()->text().toStdString(), CONNECTING);
    // Pages cannot be reached meanwhile.
    w.show_page("History");
    EXPECT_TRUE(w.gate_showing());
    f.set_account("ready");
    // set_account changes only the Fixture's string; the window has to be told to read it again.
    w.apply_account_state();
    EXPECT_FALSE(w.gate_showing());
    EXPECT_TRUE(w.sign_in_screen()->message()->text().isEmpty());
    // Signed out later: the gate again, without the connecting line, other messages kept.
    f.set_account("signed_out");
    w.sign_in_screen()->message()->setText("Signed out");
    w.show_gate();
    EXPECT_EQ(w.sign_in_screen()->message()->text().toStdString(), "Signed out");
}

TEST(Window, HomeShowsTheFiguresStateAndEngines) {
    Fixture f;
    f.account = "ready";
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The first figure counts only the entry made now, 2,400 words, while the last adds the old
    // one: 2,400 + 10 = 2,410. A created value of 1000 ms lies in 1970.
    f.history = {Json{{"cid", "2"}, {"created", now}, {"words", 2400}, {"text", "newest words"}},
                 Json{{"cid", "1"}, {"created", 1000}, {"words", 10}, {"text", "long ago"}}};
    f.state = "working";
    f.board["server"] = HealthEntry{false, "down", 0};
    f.board["local"] = HealthEntry{true, "small.en", 0};
    App a = f.app();
    // Pins the window's clock to the newest entry's own time, so the figures do not depend on when
    // the test runs.
    a.now_ms = [now] { return now; };
    f.settings.set("ai", false);
    Ui w(f.make_root(), a);
    HomePage* h = w.home();
    EXPECT_EQ(h->figures()[0]->text().toStdString(), "2,400");
    EXPECT_EQ(h->figures()[1]->text().toStdString(), "1");
    EXPECT_EQ(h->figures()[2]->text().toStdString(), "44 min");
    EXPECT_EQ(h->figures()[3]->text().toStdString(), "2,410");
    EXPECT_EQ(h->last_box()->toPlainText().toStdString(), "newest words");
    EXPECT_EQ(h->state_text()->text().toStdString(), "Working");
    EXPECT_NE(h->state_dot()->styleSheet().indexOf("#7c5cff"), -1);
    EXPECT_EQ(h->hint()->text().toStdString(), "Hold Ctrl + Win and talk \u00b7 double-tap for hands-free");
    EXPECT_EQ(w.foot_status()->text().toStdString(), "Working");
    EXPECT_EQ(w.foot_hint()->text().toStdString(), "Hold Ctrl + Win to talk");
    EXPECT_NE(h->engine_dots()[0]->styleSheet().indexOf(RED), -1);
    // The middle dot has no entry on the board, and the "ai" setting is off.
    EXPECT_NE(h->engine_dots()[1]->styleSheet().indexOf(DIM), -1);
    EXPECT_NE(h->engine_dots()[2]->styleSheet().indexOf(GREEN), -1);
    h->copy_button()->click();
    EXPECT_EQ(f.copied, std::vector<std::string>{"newest words"});

    f.history.clear();
    f.state = "idle";
    w.refresh_home();
    EXPECT_EQ(h->last_box()->toPlainText().toStdString(), NOTHING_YET);
    EXPECT_EQ(h->last_time()->text().toStdString(), "");
    EXPECT_EQ(h->state_text()->text().toStdString(), "Ready");
    h->copy_button()->click();
    EXPECT_EQ(f.copied.size(), 1u);  // nothing to copy
}

TEST(Window, PagesSwitchAndPlaceholdersGiveWay) {
    Fixture f;
    f.account = "ready";
    Ui w(f.make_root(), f.app());
    w.sidebar_button("Rules")->click();
    EXPECT_EQ(w.page(), "Rules");
    EXPECT_NE(w.sidebar_button("Rules")->styleSheet().indexOf(SEL), -1);
    EXPECT_EQ(w.sidebar_button("Home")->styleSheet().indexOf(SEL), -1);
    int shown = 0, reloaded = 0;
    auto* page = new QWidget();
    w.set_page("History", page, PageHooks{[&] { ++shown; }, [&] { ++reloaded; }, {}});
    w.show_page("History");
    EXPECT_EQ(shown, 1);
    // The root was never shown, so isVisible() would be false here; isVisibleTo asks whether the
    // page would appear along with the root.
    EXPECT_TRUE(page->isVisibleTo(f.root));
    w.refresh_synced();
    // A sync refresh runs the current page's first hook again, taking the count from 1 to 2.
    EXPECT_EQ(shown, 2);
    w.reload_prefs();
    EXPECT_EQ(reloaded, 1);
    // set_page throws, so the widget gets the root as parent and is deleted with it.
    EXPECT_THROW(w.set_page("Nope", new QWidget(f.root), {}), std::invalid_argument);
    // The window opens on the page last shown; signed out it shows the gate instead.
    w.show_window("Dictionary");
    EXPECT_EQ(w.page(), "Dictionary");
    f.set_account("signed_out");
    // No apply_account_state call is needed, as show_window checks the account itself.
    w.show_window("Home");
    EXPECT_TRUE(w.gate_showing());
}

TEST(Window, ShowWindowFromAnotherThreadGoesThroughTheQueue) {
    Fixture f;
    f.account = "ready";
    std::vector<std::function<void()>> queue;
    std::mutex qlock;
    App a = f.app();
    a.ui_call = [&](std::function<void()> fn) {
        std::lock_guard<std::mutex> g(qlock);
        queue.push_back(std::move(fn));
    };
    Ui w(f.make_root(), a);
    std::thread([&] { w.show_window("Settings"); }).join();
    EXPECT_EQ(w.page(), "Home");  // nothing touched off the window thread
    std::vector<std::function<void()>> todo;
    {
        std::lock_guard<std::mutex> g(qlock);
        // Swapped out under the lock and run after it is released, so a queued function could call
        // ui_call again without deadlocking on qlock.
        todo.swap(queue);
    }
    ASSERT_EQ(todo.size(), 1u);
    todo[0]();
    EXPECT_EQ(w.page(), "Settings");
    EXPECT_TRUE(f.root->isVisible());
}

TEST(Window, MissingRequiredMembersAreNamed) {
    Fixture f;
    App a = f.app();
    a.sign_in = nullptr;
    a.read_history = nullptr;
    try {
        // The root is stored in the Fixture before the constructor throws, so it is still deleted.
        // Both missing members are named in a single message.
        Ui w(f.make_root(), a);
        FAIL() << "built without sign_in";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "the window's record lacks: sign_in, read_history");
    }
}

TEST(Window, RootWindowOnlyHidesWhenClosed) {
    // A QWidget can be built only once a QApplication exists, and there is no Fixture here to see
    // to it.
    test::qt_app();
    std::unique_ptr<QWidget> root(make_root_window());
    EXPECT_EQ(root->windowTitle().toStdString(), "Ambrel");
    EXPECT_EQ(root->size(), QSize(980, 740));
    EXPECT_EQ(root->minimumSize(), QSize(860, 640));
    EXPECT_FALSE(root->isVisible());
    root->show();
    // Either result of close() will do, refused or accepted, but the window must end up hidden and
    // the widget alive, since it is read again below.
    EXPECT_TRUE(root->close() == false || !root->isVisible());
    EXPECT_FALSE(root->isVisible());
}

// A label that counts the releases it is handed itself.
struct ReleaseCounter : QLabel {
    int seen = 0;
    void mouseReleaseEvent(QMouseEvent* e) override {
        ++seen;
        QLabel::mouseReleaseEvent(e);
    }
};

TEST(Window, OnClickRunsOnEachReleaseAndLeavesTheEventToTheWidget) {
    test::qt_app();
    ReleaseCounter l;
    int clicks = 0;
    on_click(&l, [&] { ++clicks; });
    QPointF at(3, 3);
    QMouseEvent press(QEvent::MouseButtonPress, at, l.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The buttons argument is the state after the event, so a release of the only pressed button
    // carries NoButton.
    QMouseEvent release(QEvent::MouseButtonRelease, at, l.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QKeyEvent key(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    // sendEvent delivers at once and does not take ownership, so the same stack events can be sent
    // twice.
    QCoreApplication::sendEvent(&l, &press);
    QCoreApplication::sendEvent(&l, &key);
    EXPECT_EQ(clicks, 0);
    QCoreApplication::sendEvent(&l, &release);
    QCoreApplication::sendEvent(&l, &press);
    QCoreApplication::sendEvent(&l, &release);
    EXPECT_EQ(clicks, 2);
    // Equal counts show that on_click did not swallow the release before the label's own handler.
    EXPECT_EQ(l.seen, 2);
}

}  // namespace
}  // namespace ambrel::ui
