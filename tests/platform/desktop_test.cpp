#include <gtest/gtest.h>

#include "platform/fake/fake_desktop.h"
#include "platform/keys.h"

using namespace ambrel;

TEST(Desktop, IdleSecondsAcrossTheWrap) {
    EXPECT_DOUBLE_EQ(idle_seconds_between(5, 4294967291u), 0.01);
    EXPECT_DOUBLE_EQ(idle_seconds_between(10000, 7500), 2.5);
    FakeDesktop d;
    d.set_last_input(std::nullopt);
    EXPECT_EQ(d.idle_seconds(), 0) << "unknown";
    d.set_tick(5);
    d.set_last_input(4294967291u);
    EXPECT_DOUBLE_EQ(d.idle_seconds(), 0.01);
}

TEST(Desktop, ModifiersExcludeShift) {
    FakeDesktop d;
    d.press(vk::SHIFT);
    EXPECT_FALSE(d.modifiers_down());
    for (int k : {vk::LWIN, vk::RWIN, vk::CONTROL, vk::MENU}) {
        d.press(k);
        EXPECT_TRUE(d.modifiers_down()) << k;
        d.release(k);
    }
    d.set_foreground("Inbox", "Mail");
    EXPECT_EQ(d.foreground(), "Inbox (Mail)");
}
