#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include "bar/bar.h"
#include "core/settings.h"
#include "gui/qt_app.h"
#include "support/tempdir.h"

namespace ambrel {
namespace {

struct Fixture {
    test::TempDir dir;
    Settings settings{dir / "settings.json"};
    std::string st = "idle", notice;
    bool hands_free = false;
    double level = 0;
    int toggles = 0, saves = 0, pastes = 0;
    std::vector<std::string> pages, picked;
    BarPoint cursor{960, 500};
    std::vector<Area> monitors{{0, 0, 1920, 1040}};
    double now = 1000;

    BarDeps deps() {
        test::qt_app();
        settings.load();
        BarDeps d;
        d.dictation.shown = [this] { return std::pair{st, notice}; };
        d.dictation.hands_free = [this] { return hands_free; };
        d.dictation.toggle = [this] { ++toggles; };
        d.level = [this] { return level; };
        d.settings = &settings;
        d.save_settings = [this] { ++saves; };
        d.callbacks.show_window = [this](const std::string& p) { pages.push_back(p); };
        d.callbacks.pick_mic = [this](const std::string& n) { picked.push_back(n); };
        d.callbacks.list_mics = [] {
            return std::vector<std::pair<int, std::string>>{
                {3, "USB Audio Device with an unusually long product name"}, {5, "Headset"}};
        };
        d.callbacks.paste_last = [this] { ++pastes; };
        d.desktop.cursor = [this] { return cursor; };
        d.desktop.work_area_at = [this](int x, int y) {
            for (const Area& a : monitors)
                if (a.left <= x && x < a.right && a.top <= y && y < a.bottom) return a;
            return monitors.front();
        };
        d.desktop.on_a_monitor = [this](int x, int y) {
            for (const Area& a : monitors)
                if (a.left <= x && x < a.right && a.top <= y && y < a.bottom) return true;
            return false;
        };
        d.desktop.now = [this] { return now; };
        d.start_timers = false;
        return d;
    }
};

QColor at(const Bar& bar, int x, int y) {
    return bar.picture().pixelColor(x, y);
}

// Close enough after antialiasing and the Lanczos reduction.
void expect_near(const QColor& got, const char* want, int tol = 6) {
    QColor w(want);
    EXPECT_NEAR(got.red(), w.red(), tol) << want;
    EXPECT_NEAR(got.green(), w.green(), tol) << want;
    EXPECT_NEAR(got.blue(), w.blue(), tol) << want;
    EXPECT_GT(got.alpha(), 245) << want;
}

void mouse(Bar& bar, QEvent::Type type, Qt::MouseButton button, QPointF global) {
    QPointF local = global - QPointF(bar.pos().x, bar.pos().y);
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, local, global, button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&bar, &e);
}

void run_fade(Bar& bar) {
    for (int i = 0; i < FADE_FRAMES; ++i) bar.step();
}

TEST(BarWidget, PlacedFromTheOffsetOnTheMousesMonitor) {
    Fixture f;
    f.monitors = {{0, 0, 1920, 1040}, {1920, 0, 3840, 1080}};
    f.cursor = {2500, 300};
    Bar bar(f.deps());
    EXPECT_EQ(bar.pos(), (Spot{2880 - ANCHOR_X, 892}));
    // Listening starts on the first monitor: the bar goes there at the same relative spot.
    f.cursor = {100, 100};
    bar.follow_mouse();
    EXPECT_EQ(bar.pos(), (Spot{960 - ANCHOR_X, 852}));
    // The mouse on the bar's own monitor: it stays.
    f.cursor = {1800, 100};
    bar.follow_mouse();
    EXPECT_EQ(bar.pos(), (Spot{960 - ANCHOR_X, 852}));
}

TEST(BarWidget, DrawsTheIdleLineAndEachStatusPill) {
    Fixture f;
    Bar bar(f.deps());
    expect_near(at(bar, 18, 50), "#2a2a32");
    EXPECT_EQ(at(bar, 150, 64).alpha(), 0);  // nothing where the status pill would be
    struct Case {
        const char* state;
        const char* pill;
    } cases[] = {{"working", "#3b5bdb"}, {"done", "#2f9e44"}, {"warn", "#4a4a55"}, {"loading", "#1e1e24"}};
    for (const auto& c : cases) {
        f.st = c.state;
        f.notice = "No mic";
        bar.refresh();
        run_fade(bar);
        expect_near(at(bar, 76, 64), c.pill);     // the pill's left end, clear of the dot and the text
        expect_near(at(bar, 20, 64), "#0f0f12");  // the vertical pill between its two buttons
    }
}

TEST(BarWidget, ChangesCrossfade) {
    Fixture f;
    Bar bar(f.deps());
    f.st = "done";
    bar.refresh();
    expect_near(at(bar, 18, 50), "#2a2a32");  // not switched at once
    bar.step();
    bar.step();
    bar.step();
    QColor mid = at(bar, 76, 64);
    EXPECT_GT(mid.alpha(), 40);
    EXPECT_LT(mid.alpha(), 220);
    bar.step();
    bar.step();
    bar.step();
    expect_near(at(bar, 76, 64), "#2f9e44");
}

TEST(BarWidget, LevelBarsFollowTheMicrophone) {
    Fixture f;
    Bar bar(f.deps());
    f.st = "listening";
    bar.refresh();
    expect_near(at(bar, 76, 64), "#e5484d");
    // Bar 15 stands at canvas x 402.5, i.e. 201 in the window; quiet, it is 3 pixels high.
    expect_near(at(bar, 201, 56), "#e5484d");
    f.level = 0.05;
    for (int i = 0; i < 30; ++i) bar.step();
    expect_near(at(bar, 201, 56), "#ffffff", 20);
    expect_near(at(bar, 201, 72), "#ffffff", 20);
    // The lock shows when hands-free.
    expect_near(at(bar, 81, 68), "#e5484d", 20);
    f.hands_free = true;
    bar.refresh();
    expect_near(at(bar, 81, 68), "#ffffff", 30);
}

TEST(BarWidget, HoverExpandsAndHintsOverTheMicrophone) {
    Fixture f;
    Bar bar(f.deps());
    Spot p = bar.pos();
    f.cursor = {double(p.x + 36), double(p.y + 40)};
    bar.step();
    run_fade(bar);
    expect_near(at(bar, 20, 64), "#0f0f12");
    expect_near(at(bar, 36, 27), "#2a2a32", 10);  // the hovered microphone button, above its glyph
    expect_near(at(bar, 76, 40), "#0f0f12");      // the hint pill
    f.cursor = {double(p.x + 500), double(p.y + 40)};
    bar.step();
    run_fade(bar);
    expect_near(at(bar, 18, 50), "#2a2a32");
}

TEST(BarWidget, IdleHandleKeepsOffTheProgramsOwnWindow) {
    Fixture f;
    BarDeps d = f.deps();
    std::optional<Area> own;
    d.desktop.avoid = [&] { return own; };
    Bar bar(std::move(d));
    Spot p = bar.pos();
    expect_near(at(bar, 18, 50), "#2a2a32");
    // The main window in use over the handle: the handle goes, and the mouse there does not call it back.
    own = Area{p.x - 300, p.y - 300, p.x + 20, p.y + 300};
    f.cursor = {double(p.x + 18), double(p.y + 50)};
    bar.step();
    run_fade(bar);
    EXPECT_EQ(at(bar, 18, 50).alpha(), 0);
    EXPECT_EQ(at(bar, 36, 40).alpha(), 0);
    // A dictation still shows, over any window.
    f.st = "working";
    bar.refresh();
    run_fade(bar);
    expect_near(at(bar, 76, 64), "#3b5bdb");
    // The window elsewhere (or no longer active): the handle is back.
    f.st = "idle";
    own = Area{p.x + 200, p.y + 200, p.x + 900, p.y + 900};
    f.cursor = {double(p.x + 600), double(p.y + 600)};
    bar.step();
    run_fade(bar);
    expect_near(at(bar, 18, 50), "#2a2a32");
}

TEST(BarWidget, LongNoticeAndHintFitTheirPills) {
    Fixture f;
    Bar bar(f.deps());
    f.st = "warn";
    f.notice = "Microphone was unplugged";  // 24 characters, as many as a notice shows
    bar.refresh();
    run_fade(bar);
    // The pill grew past its narrow width to hold the words, and ends inside the window.
    expect_near(at(bar, 76, 64), "#4a4a55");
    expect_near(at(bar, 228, 64), "#4a4a55", 40);
    EXPECT_LT(at(bar, IW - 4, 64).alpha(), 40);
    // The hint's pill reaches past the old window's edge rather than cutting "hands-free".
    f.st = "idle";
    Spot p = bar.pos();
    f.cursor = {double(p.x + 36), double(p.y + 40)};
    bar.step();
    run_fade(bar);
    expect_near(at(bar, 76, 40), "#0f0f12");
    EXPECT_LT(at(bar, IW - 4, 40).alpha(), 40);
}

TEST(BarWidget, ClickTogglesDragMovesAndSaves) {
    Fixture f;
    Bar bar(f.deps());
    Spot p0 = bar.pos();
    QPointF mic(p0.x + 36, p0.y + 40);
    mouse(bar, QEvent::MouseButtonPress, Qt::LeftButton, mic);
    mouse(bar, QEvent::MouseMove, Qt::LeftButton, mic + QPointF(2, 1));
    mouse(bar, QEvent::MouseButtonRelease, Qt::LeftButton, mic + QPointF(2, 1));
    EXPECT_EQ(f.toggles, 1);
    EXPECT_EQ(bar.pos(), p0);
    EXPECT_EQ(f.saves, 0);

    mouse(bar, QEvent::MouseButtonPress, Qt::LeftButton, mic);
    mouse(bar, QEvent::MouseMove, Qt::LeftButton, mic + QPointF(-100, -400));
    mouse(bar, QEvent::MouseButtonRelease, Qt::LeftButton, mic + QPointF(-100, -400));
    EXPECT_EQ(f.toggles, 1);
    EXPECT_EQ(bar.pos(), (Spot{p0.x - 100, p0.y - 400}));
    EXPECT_EQ(f.saves, 1);
    EXPECT_EQ(f.settings.get("offset").dump(), "[-100,-460,1040]");

    // Half off the bottom right: snapped back inside the work area.
    Spot p1 = bar.pos();
    QPointF grip(p1.x + 36, p1.y + 64);
    mouse(bar, QEvent::MouseButtonPress, Qt::LeftButton, grip);
    mouse(bar, QEvent::MouseButtonRelease, Qt::LeftButton, grip + QPointF(1000, 800));
    EXPECT_EQ(bar.pos(), (Spot{1920 - IW, 1040 - IH}));
    EXPECT_EQ(f.settings.get("offset").dump(), "[702,0,1040]");

    // A click on the history button opens the History page.
    Spot p2 = bar.pos();
    QPointF note(p2.x + 36, p2.y + 88);
    mouse(bar, QEvent::MouseButtonPress, Qt::LeftButton, note);
    mouse(bar, QEvent::MouseButtonRelease, Qt::LeftButton, note);
    EXPECT_EQ(f.pages, std::vector<std::string>{"History"});
}

TEST(BarWidget, MenuItemsHideAndShow) {
    Fixture f;
    Bar bar(f.deps());
    bar.show_now();
    Spot p = bar.pos();
    mouse(bar, QEvent::MouseButtonPress, Qt::RightButton, QPointF(p.x + 20, p.y + 60));
    ASSERT_TRUE(bar.menu_open());
    EXPECT_EQ(
        bar.menu()->labels(),
        (std::vector<std::string>{"Hide for 1 hour", "Move bar to bottom center", "Settings",
                                  "Microphone  \u203a", "History", "Paste last transcript"}));
    // The menu stays inside the work area.
    EXPECT_LE(bar.menu()->x() + bar.menu()->width(), 1920);
    EXPECT_LE(bar.menu()->y() + bar.menu()->height(), 1040);
    bar.menu()->choose(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar.hidden());
    EXPECT_FALSE(bar.isVisible());
    // Hidden: a right click does nothing.
    bar.open_menu_at(BarPoint{double(p.x + 20), double(p.y + 60)});
    EXPECT_FALSE(bar.menu_open());
    // The tray's "Show the bar" shows it at once; the hour's end later changes nothing.
    bar.show_now();
    EXPECT_FALSE(bar.hidden());
    f.now += 3601;
    bar.unhide();
    EXPECT_TRUE(bar.isVisible());
}

TEST(BarWidget, MicrophoneMenuCutsNamesButPicksByFullName) {
    Fixture f;
    Bar bar(f.deps());
    f.settings.set("mic", "USB Audio Device with an unusually long product name");
    bar.open_menu_at(BarPoint{100, 100});
    ASSERT_TRUE(bar.menu_open());
    bar.menu()->choose(3);
    QCoreApplication::processEvents();
    ASSERT_TRUE(bar.menu_open());
    EXPECT_EQ(bar.menu()->labels(),
              (std::vector<std::string>{"    System default", "\u25cf  USB Audio Device with an unusually",
                                        "    Headset"}));
    bar.menu()->choose(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.picked, std::vector<std::string>{"USB Audio Device with an unusually long product name"});
    EXPECT_EQ(mic_menu_labels("", {})[0], "\u25cf  System default");
}

TEST(BarWidget, ResetAndVanishedScreen) {
    Fixture f;
    BarDeps d = f.deps();
    f.settings.set("offset", Json::array({300, -300}));
    Bar bar(std::move(d));
    EXPECT_EQ(bar.pos(), (Spot{1260 - ANCHOR_X, 612}));
    bar.reset_position();
    EXPECT_EQ(f.settings.get("offset").dump(), "[0,-60,0]");
    EXPECT_EQ(bar.pos(), (Spot{960 - ANCHOR_X, 852}));
    // Its monitor unplugged: moved to the mouse's.
    f.monitors = {{-1920, 0, 0, 1080}};
    f.cursor = {-1000, 500};
    f.monitors.push_back({0, 2000, 10, 2001});  // keeps (0, 0) off every monitor: nothing moves
    bar.screen_watch();
    EXPECT_EQ(bar.pos(), (Spot{960 - ANCHOR_X, 852}));
    f.monitors = {{-1920, 0, 0, 1080}, {0, 0, 1, 1}};
    bar.screen_watch();
    EXPECT_EQ(bar.pos(), (Spot{-960 - ANCHOR_X, 892}));
}

TEST(BarWidget, WithoutACompositorEveryPixelIsOpaqueOrGone) {
    Fixture f;
    BarDeps d = f.deps();
    d.desktop.compositing = [] { return false; };
    f.st = "done";
    Bar bar(std::move(d));
    int partial = 0;
    for (int y = 0; y < IH; ++y)
        for (int x = 0; x < IW; ++x) {
            int a = qAlpha(bar.picture().pixel(x, y));
            if (a != 0 && a != 255) ++partial;
        }
    EXPECT_EQ(partial, 0);
    expect_near(at(bar, 76, 64), "#2f9e44");
    EXPECT_EQ(at(bar, 76, 90).alpha(), 0);  // no shadow under the pill
}

TEST(BarWidget, OnTopCheckRaisesWhenBuried) {
    Fixture f;
    BarDeps d = f.deps();
    bool buried = true;
    int raises = 0;
    d.desktop.buried = [&] { return buried; };
    d.desktop.raise_topmost = [&] {
        ++raises;
        buried = false;
        return true;
    };
    Bar bar(std::move(d));
    bar.on_top_check();
    EXPECT_EQ(raises, 1);
    bar.on_top_check();
    EXPECT_EQ(raises, 1);
}

}  // namespace
}  // namespace ambrel
