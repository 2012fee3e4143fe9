#include <gtest/gtest.h>

#include "bar/bar.h"
#include "core/settings.h"
#include "gui/qt_app.h"
#include "support/tempdir.h"

namespace ambrel {
namespace {

TEST(BarScaled, PicturesAreDrawnForTheScreensPixelRatio) {
    test::qt_app();
    test::TempDir dir;
    Settings settings(dir / "settings.json");
    settings.load();
    std::string state = "done";
    BarDeps d;
    d.dictation.shown = [&] { return std::pair<std::string, std::string>{state, ""}; };
    d.settings = &settings;
    d.desktop.cursor = [] { return BarPoint{100, 100}; };
    d.desktop.work_area_at = [](int, int) { return Area{0, 0, 960, 540}; };
    d.start_timers = false;
    Bar bar(std::move(d));
    bar.show_now();
    ASSERT_DOUBLE_EQ(bar.devicePixelRatioF(), 2.0);
    EXPECT_EQ(bar.size(), QSize(IW, IH));
    EXPECT_EQ(bar.picture().size(), QSize(IW * 2, IH * 2));
    EXPECT_DOUBLE_EQ(bar.picture().devicePixelRatio(), 2.0);
    // The pill's left end at (76, 64) in the window is at (152, 128) in the picture.
    QColor c = bar.picture().pixelColor(152, 128);
    EXPECT_NEAR(c.green(), 0x9e, 6);
    EXPECT_NEAR(c.red(), 0x2f, 6);
    // A crossfade keeps the ratio on every frame.
    state = "working";
    bar.refresh();
    bar.step();
    EXPECT_DOUBLE_EQ(bar.picture().devicePixelRatio(), 2.0);
    EXPECT_EQ(bar.picture().size(), QSize(IW * 2, IH * 2));
}

}  // namespace
}  // namespace ambrel
