#include "bar/look.h"

#include <gtest/gtest.h>

#include "bar/pointer.h"

namespace ambrel {
namespace {

TEST(BarLook, EachStateHasItsPillDotAndText) {
    struct Case {
        const char* state;
        const char* fill;
        const char* dot;
        const char* text;
    } cases[] = {
        {"working", "#3b5bdb", "#9db4ff", "Working"},
        {"done", "#2f9e44", "#b2f2bb", "Done"},
        {"warn", "#4a4a55", "#ffd43b", "No mic"},
        {"loading", "#1e1e24", "#5a5a66", "Loading"},
        {"listening", "#e5484d", "", ""},
        {"idle", "", "", ""},
    };
    for (const auto& c : cases) {
        Look look = look_of(c.state, "No mic", false, false, false, "Ctrl + Win");
        EXPECT_EQ(look.status_fill, c.fill) << c.state;
        EXPECT_EQ(look.dot, c.dot) << c.state;
        EXPECT_EQ(look.text, c.text) << c.state;
        // The vertical pill shows whenever something happens; idle shows the line.
        EXPECT_EQ(look.pill, std::string(c.state) != "idle") << c.state;
        EXPECT_EQ(look.levels, std::string(c.state) == "listening") << c.state;
    }
}

TEST(BarLook, MicButtonHoverAndHint) {
    Look idle_hover = look_of("idle", "", true, true, false, "Ctrl + Win");
    EXPECT_TRUE(idle_hover.pill);
    EXPECT_EQ(idle_hover.mic_fill, "#2a2a32");
    // The same words as the rest of the program: "hands-free".
    EXPECT_EQ(idle_hover.hint, (std::vector<std::string>{"Hold Ctrl + Win to talk", "Double-tap for hands-free"}));
    Look expanded = look_of("idle", "", true, false, false, "Ctrl + Win");
    EXPECT_EQ(expanded.mic_fill, "#1b1b20");
    EXPECT_TRUE(expanded.hint.empty());
    // Busy states never show the hint, and listening keeps the red button even when hovered.
    Look working = look_of("working", "", true, true, false, "Ctrl + Win");
    EXPECT_TRUE(working.hint.empty());
    EXPECT_EQ(look_of("listening", "", true, true, false, "x").mic_fill, "#e5484d");
    EXPECT_TRUE(look_of("listening", "", false, false, true, "x").lock);
    EXPECT_FALSE(look_of("listening", "", false, false, false, "x").lock);
}

TEST(BarLook, NoticeCutAtTwentyFourCharacters) {
    EXPECT_EQ(look_of("warn", "The server could not be reached", false, false, false, "k").text,
              "The server could not be ");
    EXPECT_EQ(look_of("warn", "Short", false, false, false, "k").text, "Short");
    // Characters, not bytes: a cut never splits one.
    std::string accented =
        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
    EXPECT_EQ(first_chars(accented, 24).size(), 48u);
    EXPECT_EQ(first_chars("\u2026abc", 2), "\u2026a");
}

TEST(BarLook, PictureKeysSeparateWhatLooksDifferent) {
    auto k = [](const char* s, const char* n, bool e, bool h) {
        return picture_key(s, n, e, h, "Ctrl + Win");
    };
    EXPECT_EQ(k("working", "", false, false),
              k("working", "", true, false));  // expanded or not: same picture
    EXPECT_EQ(k("working", "", false, true), k("working", "", false, false));  // no hint while working
    EXPECT_NE(k("idle", "", false, false), k("idle", "", true, false));
    EXPECT_NE(k("idle", "", true, false), k("idle", "", true, true));
    EXPECT_NE(k("warn", "No mic", false, false), k("warn", "Signed out", false, false));
    EXPECT_NE(picture_key("idle", "", true, true, "Ctrl + Win"), picture_key("idle", "", true, true, "Alt"));
}

TEST(BarLook, TuckedOnlyWhenIdleAndNotHovered) {
    EXPECT_TRUE(look_of("idle", "", false, false, false, "k", true).tucked);
    // Hovered, or anything happening: drawn as ever.
    EXPECT_FALSE(look_of("idle", "", true, true, false, "k", true).tucked);
    for (const char* st : {"listening", "working", "done", "warn", "loading"}) {
        Look look = look_of(st, "No mic", false, false, false, "k", true);
        EXPECT_FALSE(look.tucked) << st;
        EXPECT_TRUE(look.pill) << st;
    }
    EXPECT_NE(picture_key("idle", "", false, false, "k", true), picture_key("idle", "", false, false, "k", false));
    EXPECT_EQ(picture_key("warn", "x", false, false, "k", true), picture_key("warn", "x", false, false, "k", false));
}

TEST(BarLook, StatusPillGrowsToItsTextUpToTheWindow) {
    struct Case {
        double text_w, want_w;
    } cases[] = {{0, 300}, {228, 300}, {300, 372}, {1000, 420}};
    for (const auto& c : cases) EXPECT_EQ(status_box(c.text_w).w, c.want_w) << c.text_w;
    // The widest pill still ends inside the window.
    Box widest = status_box(1e6);
    EXPECT_LE(widest.x + widest.w, IW * SCALE - PAD * SCALE);
}

TEST(BarLook, GeometryOfTheWindowAndThePill) {
    EXPECT_EQ(IW, 294);
    EXPECT_EQ(IH, 128);
    Box b = status_box();
    EXPECT_EQ(b.x, 140);
    EXPECT_EQ(b.y, 90);
    EXPECT_EQ(b.w, 300);
    EXPECT_EQ(b.h, 76);
    EXPECT_TRUE(use_big_font(246, b));
    EXPECT_FALSE(use_big_font(246.5, b));
}

TEST(BarLook, LevelBarsSpreadAcrossThePill) {
    Box b = status_box();
    std::vector<double> levels(16, 0.0);
    levels[0] = 0.02;   // 28 high
    levels[1] = 1.0;    // capped at rh - 20
    levels[2] = 0.001;  // at least 6
    auto bars = level_bars(b, false, levels);
    ASSERT_EQ(bars.size(), 16u);
    EXPECT_DOUBLE_EQ(bars[0].cx, 140 + 30 + 7.5);
    EXPECT_DOUBLE_EQ(bars[15].cx, 140 + 30 + 7.5 + 15 * 15);
    EXPECT_DOUBLE_EQ(bars[0].height, 28);
    EXPECT_DOUBLE_EQ(bars[1].height, 56);
    EXPECT_DOUBLE_EQ(bars[2].height, 6);
    // Hands-free: the lock takes the left, the bars start further in.
    auto locked = level_bars(b, true, levels);
    EXPECT_DOUBLE_EQ(locked[0].cx, 140 + 44 + 226.0 / 32);
    EXPECT_LT(locked[15].cx + 3, b.x + b.w);
}

TEST(BarPointer, HoverAreas) {
    EXPECT_TRUE(hover_at(20, 40).over_bar);   // the idle line's area
    EXPECT_TRUE(hover_at(36, 40).over_mic);   // the microphone button
    EXPECT_FALSE(hover_at(36, 80).over_mic);  // the history button
    EXPECT_TRUE(hover_at(36, 80).over_bar);
    EXPECT_FALSE(hover_at(58, 50).over_bar);   // right edge of the pill is outside
    EXPECT_FALSE(hover_at(150, 60).over_bar);  // the status pill is not a handle
}

TEST(BarPointer, SmallMovesClickLargerOnesDrag) {
    // 3 pixels: still a click on the microphone.
    DragRecord click(BarPoint{500, 500}, Spot{400, 450}, BarPoint{36, 40});
    EXPECT_FALSE(click.step(BarPoint{502, 501}).has_value());
    EXPECT_FALSE(click.moved());
    EXPECT_EQ(click.click(), Click::mic);
    // 5 pixels: a drag, and the window follows the mouse from then on.
    DragRecord drag(BarPoint{500, 500}, Spot{400, 450}, BarPoint{36, 40});
    auto moved = drag.step(BarPoint{503, 502});
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(*moved, (Spot{403, 452}));
    EXPECT_EQ(*drag.step(BarPoint{501, 500}), (Spot{401, 450}));  // back near the start: still dragging
    EXPECT_EQ(drag.click(), Click::none);
    DragRecord history(BarPoint{0, 0}, Spot{0, 0}, BarPoint{30, 90});
    EXPECT_EQ(history.click(), Click::history);
    DragRecord pill(BarPoint{0, 0}, Spot{0, 0}, BarPoint{30, 64});
    EXPECT_EQ(pill.click(), Click::none);
}

TEST(BarPointer, OffsetSavedWithTheMonitorsHeight) {
    // Measured from the vertical pill's middle, ANCHOR_X into the window.
    EXPECT_EQ(offset_for(Spot{960 - ANCHOR_X, 852}, Area{0, 0, 1920, 1040}).dump(), "[0,-60,1040]");
    EXPECT_EQ(offset_for(Spot{-961 - ANCHOR_X, 852}, Area{-1921, 0, 0, 1040}).dump(), "[0,-60,1040]");
    EXPECT_EQ(offset_for(Spot{2117 - ANCHOR_X, 100}, Area{1920, 0, 3840, 1080}).dump(), "[-763,-852,1080]");
}

}  // namespace
}  // namespace ambrel
