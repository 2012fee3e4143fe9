// On a real X display with a window manager: clicking and dragging the bar leaves the focus where it was.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "bar/bar.h"
#include "core/settings.h"
#include "support/qt_pump.h"
#include "support/tempdir.h"

namespace ambrel {
namespace {

using test::pump_for;
using test::pump_until;

bool xdotool(const std::string& args) {
    return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(BarOnADesktop, ClicksAndDragsNeverTakeTheFocus) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the headless desktop)";
    ASSERT_TRUE(xdotool("version")) << "xdotool is missing";
    static int argc = 1;
    static char name[] = "bar-focus";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);

    test::TempDir dir;
    Settings settings(dir / "settings.json");
    settings.load();

    // The application being dictated into.
    QLineEdit box;
    box.setWindowTitle("target box");
    box.resize(400, 40);
    box.move(100, 100);
    box.show();
    box.activateWindow();
    ASSERT_TRUE(pump_until([&] {
        return box.hasFocus() && QGuiApplication::focusWindow() == box.windowHandle();
    })) << "the target box never got the focus";

    int toggles = 0;
    BarDeps d;
    d.dictation.shown = [] { return std::pair<std::string, std::string>{"idle", ""}; };
    d.dictation.toggle = [&] { ++toggles; };
    d.settings = &settings;
    Bar bar(std::move(d));
    bar.show_now();
    pump_for(500);
    ASSERT_TRUE(box.hasFocus()) << "showing the bar took the focus";

    Spot p = bar.pos();
    // Where the window really is: the window manager kept the spot it was given.
    ASSERT_TRUE(pump_until([&] { return bar.geometry().topLeft() == QPoint(p.x, p.y); }))
        << "the bar is at " << bar.geometry().x() << "," << bar.geometry().y();
    std::string mic = std::to_string(p.x + 36) + " " + std::to_string(p.y + 40);
    ASSERT_TRUE(xdotool("mousemove " + mic));
    pump_for(300);  // the tick sees the hover and draws the pill
    ASSERT_TRUE(xdotool("click 1"));
    ASSERT_TRUE(pump_until([&] { return toggles == 1; })) << "the click on the microphone did not arrive";
    pump_for(200);
    EXPECT_EQ(QGuiApplication::focusWindow(), box.windowHandle());
    EXPECT_TRUE(box.hasFocus());

    // A drag moves the bar and saves its spot, and the focus still stays.
    ASSERT_TRUE(xdotool("mousemove " + mic + " mousedown 1"));
    pump_for(100);
    for (int i = 1; i <= 10; ++i) {
        xdotool("mousemove " + std::to_string(p.x + 36 - 10 * i) + " " + std::to_string(p.y + 40 - 10 * i));
        pump_for(20);
    }
    ASSERT_TRUE(xdotool("mouseup 1"));
    ASSERT_TRUE(pump_until([&] { return bar.pos().x == p.x - 100; })) << "the drag did not move the bar";
    EXPECT_EQ(bar.pos().y, p.y - 100);
    EXPECT_TRUE(pump_until([&] { return bar.geometry().topLeft() == QPoint(p.x - 100, p.y - 100); }));
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(settings.get("offset").is_array());
    pump_for(200);
    EXPECT_EQ(QGuiApplication::focusWindow(), box.windowHandle());
}

}  // namespace
}  // namespace ambrel
