// The bar shown on a surface the desktop keeps on top (a fake one here): its pictures and spot go
// there, the pointer there works the bar as on its own window, and a failed surface gives the
// window back.
#include "bar/bar_layer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QRegion>

#include "bar/bar.h"
#include "core/settings.h"
#include "gui/qt_app.h"
#include "support/tempdir.h"

namespace ambrel {
namespace {

struct FakeSurface : BarSurface {
    struct Shown {
        int w = 0, h = 0, scale = 0;
        QImage pixels;
        std::vector<BarBox> input;
    };
    std::vector<Shown> shown;
    std::vector<Spot> moves;
    int hides = 0;
    bool good = true;
    int output_scale = 1;
    int pipe_fds[2] = {-1, -1};

    FakeSurface() {
        if (pipe(pipe_fds) != 0) pipe_fds[0] = pipe_fds[1] = -1;
    }
    ~FakeSurface() override {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
    }
    void show(const std::uint32_t* px, int w, int h, int stride, int scale,
              const std::vector<BarBox>& input) override {
        QImage copy(reinterpret_cast<const uchar*>(px), w, h, stride, QImage::Format_ARGB32_Premultiplied);
        shown.push_back({w, h, scale, copy.copy(), input});
    }
    void move(int x, int y) override { moves.push_back({x, y}); }
    void hide() override { ++hides; }
    int scale() const override { return output_scale; }
    int fd() const override { return pipe_fds[0]; }
    void dispatch() override {
        char c;
        [[maybe_unused]] auto n = read(pipe_fds[0], &c, 1);
    }
    bool ok() const override { return good; }
};

struct Fixture {
    test::TempDir dir;
    Settings settings{dir / "settings.json"};
    int toggles = 0, saves = 0;
    BarPoint cursor{960, 500};
    FakeSurface* surface = nullptr;
    BarPointerEvents events;

    BarDeps deps() {
        test::qt_app();
        settings.load();
        BarDeps d;
        d.dictation.shown = [] { return std::pair<std::string, std::string>{"idle", ""}; };
        d.dictation.toggle = [this] { ++toggles; };
        d.settings = &settings;
        d.save_settings = [this] { ++saves; };
        d.desktop.cursor = [this] { return cursor; };
        d.desktop.work_area_at = [](int, int) { return Area{0, 0, 1920, 1040}; };
        d.desktop.on_a_monitor = [](int x, int y) { return x >= 0 && x < 1920 && y >= 0 && y < 1040; };
        d.desktop.now = [] { return 1000.0; };
        d.start_timers = false;
        return d;
    }
    BarSurfaceOpener opener() {
        return [this](BarPointerEvents e) -> std::unique_ptr<BarSurface> {
            events = std::move(e);
            auto s = std::make_unique<FakeSurface>();
            surface = s.get();
            return s;
        };
    }
};

bool expanded(const QImage& picture) {
    // The microphone button is drawn only while the bar is open.
    return qAlpha(picture.pixel(36, 30)) > 200;
}

QRegion region_of(const std::vector<BarBox>& boxes) {
    QRegion r;
    for (const BarBox& b : boxes) r += QRect(b.x, b.y, b.w, b.h);
    return r;
}

void settle(Bar& bar) {
    for (int i = 0; i < FADE_FRAMES + 1; ++i) bar.step();
}

TEST(BarLayer, EveryPictureAndSpotGoesToTheSurfaceAndTheWindowNeverShows) {
    Fixture f;
    Bar bar(f.deps());
    auto layer = BarLayer::attach(bar, f.opener());
    ASSERT_TRUE(layer);
    bar.show_now();
    EXPECT_FALSE(bar.isVisible());
    ASSERT_FALSE(f.surface->shown.empty());
    const auto& s = f.surface->shown.back();
    EXPECT_EQ(s.w, IW);
    EXPECT_EQ(s.h, IH);
    EXPECT_EQ(s.scale, 1);
    EXPECT_EQ(s.pixels, bar.picture().convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // The mouse is taken where there is ink only: the idle handle, not the empty room around it.
    QRegion input = region_of(s.input);
    EXPECT_TRUE(input.contains(QPoint(18, 64)));
    EXPECT_FALSE(input.contains(QPoint(200, 64)));
    EXPECT_FALSE(input.contains(QPoint(36, 30)));
    ASSERT_FALSE(f.surface->moves.empty());
    EXPECT_EQ(f.surface->moves.back(), bar.pos());
}

TEST(BarLayer, PicturesAreDrawnAtTheScaleOfTheSurfacesOutput) {
    Fixture f;
    Bar bar(f.deps());
    auto layer = BarLayer::attach(bar, f.opener());
    bar.show_now();
    EXPECT_EQ(f.surface->shown.back().scale, 1);
    f.surface->output_scale = 2;  // the compositor put it on a doubled output
    bar.screen_watch();
    const auto& s = f.surface->shown.back();
    EXPECT_EQ(s.scale, 2);
    EXPECT_EQ(s.w, IW * 2);
    EXPECT_EQ(s.h, IH * 2);
    // The mouse's region stays in desktop pixels.
    EXPECT_TRUE(region_of(s.input).contains(QPoint(18, 64)));
    EXPECT_FALSE(region_of(s.input).contains(QPoint(IW, 64)));
}

TEST(BarLayer, HoverComesFromTheSurfaceAndEndsWhenThePointerLeavesIt) {
    Fixture f;
    Bar bar(f.deps());
    auto layer = BarLayer::attach(bar, f.opener());
    bar.show_now();
    // The toolkit's cursor is stale on the bar (it knows only its own display's windows): the
    // surface's word counts.
    Spot p = bar.pos();
    f.cursor = {double(p.x + 18), double(p.y + 64)};
    f.events.enter(18, 64);
    settle(bar);
    EXPECT_TRUE(expanded(bar.picture()));
    EXPECT_TRUE(expanded(f.surface->shown.back().pixels));
    EXPECT_TRUE(region_of(f.surface->shown.back().input).contains(QPoint(36, 30)));
    f.events.leave();
    settle(bar);
    EXPECT_FALSE(expanded(f.surface->shown.back().pixels));
}

TEST(BarLayer, ClicksAndDragsOnTheSurfaceWorkTheBar) {
    Fixture f;
    Bar bar(f.deps());
    auto layer = BarLayer::attach(bar, f.opener());
    bar.show_now();
    Spot p0 = bar.pos();
    f.events.enter(36, 40);
    f.events.button(BarButton::left, true);
    f.events.button(BarButton::left, false);
    EXPECT_EQ(f.toggles, 1);
    EXPECT_EQ(bar.pos(), p0);

    // With the pointer's own movement: the bar follows it, wherever the compositor says the
    // pointer is inside the moving surface.
    f.events.button(BarButton::left, true);
    f.events.moved_by(-60, -150);
    f.events.motion(36 - 60, 40 - 150);
    f.events.moved_by(-40, -250);
    f.events.motion(36 - 100, 40 - 400);
    f.events.button(BarButton::left, false);
    EXPECT_EQ(bar.pos(), (Spot{p0.x - 100, p0.y - 400}));
    EXPECT_EQ(f.surface->moves.back(), bar.pos());
    EXPECT_EQ(f.saves, 1);
    EXPECT_EQ(f.toggles, 1);

    // Without it: positions in the frame of the press (as wlroots gives them while a button is
    // held), never compounded by the bar's own moves.
    Spot p1 = bar.pos();
    f.events.motion(18, 64);
    f.events.button(BarButton::left, true);
    for (int i = 1; i <= 5; ++i) f.events.motion(18 + 20 * i, 64 + 10 * i);
    f.events.button(BarButton::left, false);
    EXPECT_EQ(bar.pos(), (Spot{p1.x + 100, p1.y + 50}));
    EXPECT_EQ(f.saves, 2);
}

TEST(BarLayer, TheMenuOpensClearOfTheBarAndHidingHidesTheSurface) {
    Fixture f;
    Bar bar(f.deps());
    auto layer = BarLayer::attach(bar, f.opener());
    bar.show_now();
    Spot p = bar.pos();
    f.events.enter(18, 64);
    f.events.button(BarButton::right, true);
    ASSERT_TRUE(bar.menu_open());
    // The surface is above every window, the menu too: it must not open under the bar's drawing.
    QRect menu = bar.menu()->geometry();
    QRect drawn(p.x + 8, p.y + 8, IW - 16, IH - 16);
    EXPECT_FALSE(menu.intersects(drawn)) << menu.x() << "," << menu.y();
    EXPECT_GE(menu.top(), 0);
    bar.menu()->choose(0);  // "Hide for 1 hour"
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar.hidden());
    EXPECT_EQ(f.surface->hides, 1);
    std::size_t before = f.surface->shown.size();
    bar.show_now();
    EXPECT_GT(f.surface->shown.size(), before);
    EXPECT_FALSE(bar.isVisible());
}

TEST(BarLayer, AFailedSurfaceGivesTheWindowBackAndNoSurfaceKeepsIt) {
    Fixture f;
    Bar bar(f.deps());
    auto layer = BarLayer::attach(bar, f.opener());
    bar.show_now();
    EXPECT_FALSE(bar.isVisible());
    f.surface->good = false;
    ASSERT_EQ(write(f.surface->pipe_fds[1], "x", 1), 1);
    for (int i = 0; i < 20 && !bar.isVisible(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(bar.isVisible());
    EXPECT_FALSE(bar.on_surface());

    Fixture g;
    Bar other(g.deps());
    EXPECT_FALSE(BarLayer::attach(other, [](BarPointerEvents) { return std::unique_ptr<BarSurface>(); }));
    other.show_now();
    EXPECT_TRUE(other.isVisible());
}

}  // namespace
}  // namespace ambrel
