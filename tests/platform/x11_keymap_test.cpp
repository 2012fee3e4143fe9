#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/keys.h"
#include "platform/x11/keymap.h"

using namespace ambrel;

TEST(X11Keymap, VirtualKeysAndKeysymsBothWays) {
    struct Case {
        KeySym sym;
        int vk;
        std::string chr;
    };
    const std::vector<Case> cases = {
        {XK_Control_L, vk::LCONTROL, ""}, {XK_Control_R, vk::RCONTROL, ""}, {XK_Super_L, vk::LWIN, ""},
        {XK_Super_R, vk::RWIN, ""},       {XK_Alt_L, vk::LMENU, ""},        {XK_ISO_Level3_Shift, vk::RMENU, ""},
        {XK_Shift_R, vk::RSHIFT, ""},     {XK_space, vk::SPACE, ""},        {XK_F8, vk::F1 + 7, ""},
        {XK_v, vk::KEY_V, "v"},           {XK_V, vk::KEY_V, "V"},           {XK_7, vk::KEY_0 + 7, "7"},
        {XK_semicolon, 0xBA, ";"},        {XK_Menu, vk::APPS, ""},          {XK_Escape, vk::ESCAPE, ""},
        {XK_adiaeresis, 0, "\xC3\xA4"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(x11::vk_of(c.sym), c.vk) << c.sym;
        EXPECT_EQ(x11::char_of(c.sym), c.chr) << c.sym;
    }
    // Side-neutral codes cover both keys, so key state asks for either.
    EXPECT_EQ(x11::keysyms_of(vk::CONTROL), (std::vector<KeySym>{XK_Control_L, XK_Control_R}));
    EXPECT_EQ(x11::keysyms_of(vk::LWIN), std::vector<KeySym>{XK_Super_L});
    EXPECT_EQ(x11::keysyms_of(vk::KEY_V), std::vector<KeySym>{XK_v});
    EXPECT_TRUE(x11::keysyms_of(vk::UNASSIGNED).empty());
}
