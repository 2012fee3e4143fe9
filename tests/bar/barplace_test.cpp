#include "bar/barplace.h"

#include <gtest/gtest.h>

namespace ambrel {
namespace {

constexpr int W = 234, H = 128;

TEST(BarPlace, OffsetSpotTable) {
    struct Case {
        const char* offset;
        Area area;
        Spot want;
    } cases[] = {
        {"[0, -60]", {0, 0, 1920, 1040}, {843, 852}},
        // dy scales to -119.047..., truncated to -119.
        {"[100, -300, 2520]", {0, 0, 1080, 1000}, {523, 753}},
        // floor(-1921 / 2) = -961.
        {"[0, -60]", {-1921, 0, 0, 1040}, {-1078, 852}},
        {"[5000, 0]", {0, 0, 1920, 1040}, {1686, 912}},
        {"[-5000, -5000]", {0, 0, 1920, 1040}, {0, 0}},
        // Height equal to the area's, or 0: no scaling.
        {"[0, -60, 1040]", {0, 0, 1920, 1040}, {843, 852}},
        {"[0, -60, 0]", {0, 0, 1920, 1040}, {843, 852}},
        // Fractions drop toward zero.
        {"[10.9, -60.9]", {0, 0, 1920, 1040}, {853, 852}},
        // Not usable: the default [0, -60].
        {"7", {0, 0, 1920, 1040}, {843, 852}},
        {"[5]", {0, 0, 1920, 1040}, {843, 852}},
        {"null", {0, 0, 1920, 1040}, {843, 852}},
        {"[\"a\", 3]", {0, 0, 1920, 1040}, {843, 852}},
        // Larger than the area: the left and top edges win.
        {"[0, -60]", {100, 50, 200, 100}, {100, 50}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(offset_spot(Json::parse(c.offset), c.area, W, H), c.want) << c.offset;
    }
}

TEST(BarPlace, ClampMovesJustEnough) {
    Area a{0, 0, 1920, 1040};
    EXPECT_EQ(clamp({-100, 500}, a, W, H), (Spot{0, 500}));
    EXPECT_EQ(clamp({1800, 1000}, a, W, H), (Spot{1686, 912}));
    EXPECT_EQ(clamp({500.7, 300.2}, a, W, H), (Spot{500, 300}));
    EXPECT_EQ(clamp({-2000.5, -10}, Area{-1920, 0, 0, 1080}, W, H), (Spot{-1920, 0}));
}

TEST(BarPlace, FollowSpotStaysOrMoves) {
    Json offset = Json::parse("[0, -60]");
    // The bar's centre is on the mouse's monitor: it stays, even off its offset spot.
    EXPECT_EQ(follow_spot({100, 200}, offset, {0, 0, 1920, 1040}, W, H), (Spot{100, 200}));
    EXPECT_EQ(follow_spot({843, 852}, offset, {1920, 0, 3840, 1080}, W, H), (Spot{2763, 892}));
    // The centre exactly on the right edge counts as outside (half-open).
    EXPECT_EQ(follow_spot({1920 - 117, 0}, offset, {0, 0, 1920, 1040}, W, H), (Spot{843, 852}));
    EXPECT_EQ(follow_spot({1920 - 118, 0}, offset, {0, 0, 1920, 1040}, W, H), (Spot{1802, 0}));
}

TEST(BarPlace, StillOnScreenAsksAboutTheMiddle) {
    int seen_x = 0, seen_y = 0;
    auto probe = [&](int x, int y) {
        seen_x = x;
        seen_y = y;
        return x >= 0;
    };
    EXPECT_TRUE(still_on_screen({10.9, 20}, W, H, probe));
    EXPECT_EQ(seen_x, 127);
    EXPECT_EQ(seen_y, 84);
    EXPECT_FALSE(still_on_screen({-300, 0}, W, H, probe));
    EXPECT_EQ(seen_x, -183);
}

}  // namespace
}  // namespace ambrel
