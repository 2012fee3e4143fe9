// On a real X display with a window manager: a normal window that got in front of the bar is put back
// under it within the check's second, and the bar follows a compositor starting and stopping.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "bar/bar.h"
#include "core/settings.h"
#include "platform/x11/x11_desktop.h"
#include "support/log_lines.h"
#include "support/qt_pump.h"
#include "support/tempdir.h"

// Xlib's macros (Bool, Status) break Qt's headers: after them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ambrel {
namespace {

using test::pump_for;
using test::pump_until;

// What a window manager is asked by a pager: change a window's state, or bring a window forward.
void client_message(Display* dpy, Window w, const char* type, long a, long b) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, type, False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = a;
    ev.xclient.data.l[1] = b;
    ev.xclient.data.l[2] = 0;
    ev.xclient.data.l[3] = 2;  // from a pager
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy);
}

// The bar's picture has partly covered pixels only when it is drawn with soft edges.
bool soft_edged(const QImage& picture) {
    QImage img = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            int a = qAlpha(img.pixel(x, y));
            if (a > 0 && a < 255) return true;
        }
    return false;
}

void shot(const std::string& name) {
    const char* dir = std::getenv("AMBREL_SHOTS_DIR");
    if (!dir) return;
    std::system(("import -window root '" + std::string(dir) + "/" + name + "' >/dev/null 2>&1").c_str());
}

class BarOnTop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the headless desktop)";
        qputenv("QT_QPA_PLATFORM", "xcb");
        app_ = std::make_unique<QApplication>(argc_, argv_);
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_TRUE(dpy_);
        settings_ = std::make_unique<Settings>(dir_ / "settings.json");
        settings_->load();
    }
    void TearDown() override {
        if (dpy_) XCloseDisplay(dpy_);
    }

    std::unique_ptr<Bar> make_bar(const std::string& state) {
        BarDeps d;
        d.dictation.shown = [state] { return std::pair<std::string, std::string>{state, ""}; };
        d.settings = settings_.get();
        d.desktop.compositing = [this] { return desktop_.compositing(); };
        d.desktop.buried = [this] { return bar_ && desktop_.buried(bar_->winId()); };
        d.desktop.raise_topmost = [this] { return bar_ && desktop_.raise_topmost(bar_->winId()); };
        auto bar = std::make_unique<Bar>(std::move(d));
        bar_ = bar.get();
        bar->show_now();
        return bar;
    }

    static inline int argc_ = 1;
    static inline char name_[] = "bar-on-top";
    static inline char* argv_[] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
    Display* dpy_ = nullptr;
    test::TempDir dir_;
    std::unique_ptr<Settings> settings_;
    x11::X11Desktop desktop_;
    QWidget* bar_ = nullptr;
};

TEST_F(BarOnTop, ANormalWindowInFrontIsPutBackUnderTheBar) {
    test::Lines logs;
    auto bar = make_bar("done");
    ASSERT_TRUE(pump_until([&] { return bar->isVisible() && desktop_.available(); }));
    Spot p = bar->pos();

    QWidget cover;
    cover.setWindowTitle("a normal window");
    cover.setStyleSheet("background: #f4f4f4;");
    cover.setGeometry(p.x - 40, p.y - 40, IW + 80, IH + 80);
    cover.show();
    ASSERT_TRUE(pump_until([&] { return cover.isVisible(); }));
    pump_for(300);
    EXPECT_FALSE(desktop_.buried(bar->winId())) << "an always-on-top bar is under a normal window";

    // What can happen after a lock or a display change: the bar lost its place above the others.
    client_message(dpy_, bar->winId(), "_NET_WM_STATE", 0 /* remove */,
                   static_cast<long>(XInternAtom(dpy_, "_NET_WM_STATE_ABOVE", False)));
    pump_for(100);
    client_message(dpy_, cover.winId(), "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    XRaiseWindow(dpy_, cover.winId());
    XFlush(dpy_);
    ASSERT_TRUE(pump_until([&] { return desktop_.buried(bar->winId()); }, 3000))
        << "the test could not put a window in front of the bar";
    shot("bar-buried-before.png");

    // The bar's own check, once a second, puts it back.
    EXPECT_TRUE(pump_until([&] { return !desktop_.buried(bar->winId()); }, 2500));
    EXPECT_TRUE(
        pump_until([&] { return logs.has("bar: a normal window was in front of it - put back on top"); }));
    shot("bar-buried-after.png");
}

TEST_F(BarOnTop, SoftEdgesFollowTheCompositorBothWays) {
    test::Lines logs;
    if (desktop_.compositing()) GTEST_SKIP() << "a compositor already runs on this display";
    // A light and a dark window under the bar, to look at both edges.
    QWidget light, dark;
    light.setStyleSheet("background: #f2f2f2;");
    dark.setStyleSheet("background: #202024;");
    auto bar = make_bar("done");
    ASSERT_TRUE(pump_until([&] { return bar->isVisible(); }));
    Spot p = bar->pos();
    light.setGeometry(p.x - 60, p.y - 60, IW / 2 + 60, IH + 120);
    dark.setGeometry(p.x + IW / 2, p.y - 60, IW / 2 + 60, IH + 120);
    light.show();
    dark.show();
    pump_for(500);
    EXPECT_FALSE(soft_edged(bar->picture())) << "without a compositor the edges must be hard";
    shot("bar-no-compositor.png");

    pid_t cm = fork();
    if (cm == 0) {
        execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(cm, 0);
    bool came = pump_until([&] { return desktop_.compositing(); }, 5000);
    bool soft = came && pump_until([&] { return soft_edged(bar->picture()); }, 3000);
    pump_for(400);
    shot("bar-compositor.png");
    kill(cm, SIGTERM);
    waitpid(cm, nullptr, 0);
    ASSERT_TRUE(came) << "xcompmgr did not take the compositing selection";
    EXPECT_TRUE(soft) << "the bar did not switch to soft edges";
    EXPECT_TRUE(logs.has("bar: a compositor runs - soft edges and a shadow"));

    EXPECT_TRUE(pump_until([&] { return !desktop_.compositing(); }, 3000));
    EXPECT_TRUE(pump_until([&] { return !soft_edged(bar->picture()); }, 3000))
        << "the bar kept its soft edges after the compositor left";
    EXPECT_TRUE(logs.has("bar: no compositor - hard edges"));
}

}  // namespace
}  // namespace ambrel
