#include "platform/wayland/layer_frames.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ambrel;
using namespace ambrel::wayland;

namespace {

TEST(LayerSpot, TheOutputUnderThePicturesMiddleElseTheNearestWithMarginsFromItsCornerKeptInside) {
    // A 1280x800 output with a 1920x1080 one to its left (negative layout coordinates) and a
    // scaled one below it whose logical size is smaller than its mode.
    std::vector<OutputBox> outs = {{0, 0, 1280, 800}, {-1920, -280, 1920, 1080}, {0, 800, 960, 540}};
    struct Case {
        int x, y;
        LayerSpot want;
    } cases[] = {
        {604, 612, {0, 604, 612}},  {-300, 100, {1, 1620, 380}},  // on the left one, from its own corner
        {-140, 100, {0, 0, 100}},    // straddles the edge: its middle (7, 164) decides, kept inside
        {1200, 700, {0, 986, 672}},  // hangs off the bottom right: pulled in
        {700, 760, {2, 666, 0}},     // middle at (847, 824): on the one below, pulled in
        {5000, 100, {0, 986, 100}},  // off every output: the nearest
        {100, 1500, {2, 100, 412}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layer_spot(c.x, c.y, 294, 128, outs), c.want) << c.x << "," << c.y;
    }
    // An output smaller than the picture: its corner.
    EXPECT_EQ(layer_spot(10, 10, 294, 128, {{0, 0, 200, 100}}), (LayerSpot{0, 0, 0}));
    // Nothing known of the outputs (or only empty ones): the compositor picks, margins as given.
    EXPECT_EQ(layer_spot(604, 612, 294, 128, {}), (LayerSpot{-1, 604, 612}));
    EXPECT_EQ(layer_spot(604, 612, 294, 128, {{0, 0, 0, 0}}), (LayerSpot{-1, 604, 612}));
}

TEST(ChangedBox, TheSmallestBoxOfEveryChangedPixelOnly) {
    const int w = 6, h = 5, stride = 8;  // rows padded: the padding never counts
    std::vector<std::uint32_t> a(std::size_t(stride * h), 0xff000000), b = a;
    EXPECT_FALSE(changed_box(a.data(), b.data(), w, h, stride));
    b[std::size_t(2 * stride + 3)] = 0x80808080;
    EXPECT_EQ(changed_box(a.data(), b.data(), w, h, stride), (BarBox{3, 2, 1, 1}));
    b[std::size_t(1 * stride + 5)] = 1;  // last column
    b[std::size_t(4 * stride + 0)] = 1;  // last row, first column
    EXPECT_EQ(changed_box(a.data(), b.data(), w, h, stride), (BarBox{0, 1, 6, 4}));
    std::vector<std::uint32_t> c = a;
    c[std::size_t(0 * stride + 6)] = 7;  // in the padding
    c[std::size_t(3 * stride + 7)] = 7;
    EXPECT_FALSE(changed_box(a.data(), c.data(), w, h, stride));
    c[0] = 7;
    EXPECT_EQ(changed_box(a.data(), c.data(), w, h, stride), (BarBox{0, 0, 1, 1}));
}

TEST(BufferSlots, ABufferTheCompositorStillReadsIsNeverDrawnInto) {
    BufferSlots slots(3);
    auto a = slots.pick(294, 128);
    auto b = slots.pick(294, 128);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->make);
    EXPECT_TRUE(b->make);
    EXPECT_NE(a->index, b->index);
    slots.released(a->index);
    auto again = slots.pick(294, 128);  // the released one, as it is
    ASSERT_TRUE(again);
    EXPECT_EQ(again->index, a->index);
    EXPECT_FALSE(again->make);
    auto c = slots.pick(294, 128);  // both busy: a third
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->make);
    EXPECT_FALSE(slots.pick(294, 128));  // every one in use: nothing, and no more made
    EXPECT_EQ(slots.size(), 3u);

    // A new size (another scale): a free buffer is made again at it, busy ones are left alone.
    slots.released(b->index);
    auto big = slots.pick(588, 256);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->index, b->index);
    EXPECT_TRUE(big->make);
    EXPECT_TRUE(slots.busy(a->index));
    EXPECT_TRUE(slots.busy(c->index));
    slots.released(a->index);
    slots.released(big->index);
    auto same = slots.pick(588, 256);  // one of that size is free: preferred to remaking another
    ASSERT_TRUE(same);
    EXPECT_EQ(same->index, big->index);
    EXPECT_FALSE(same->make);
    slots.released(99);  // unknown: ignored
}

}  // namespace
