#include "platform/x11/keymap.h"

#include <X11/keysym.h>

#include <map>

#include "platform/keys.h"

namespace ambrel::x11 {

namespace {

const std::map<int, std::vector<KeySym>>& table() {
    static const std::map<int, std::vector<KeySym>> t = [] {
        std::map<int, std::vector<KeySym>> m = {
            {vk::BACK, {XK_BackSpace}},
            {vk::TAB, {XK_Tab}},
            {vk::RETURN, {XK_Return}},
            {vk::SHIFT, {XK_Shift_L, XK_Shift_R}},
            {vk::CONTROL, {XK_Control_L, XK_Control_R}},
            {vk::MENU, {XK_Alt_L, XK_Alt_R, XK_ISO_Level3_Shift}},
            {vk::PAUSE, {XK_Pause}},
            {vk::CAPITAL, {XK_Caps_Lock}},
            {vk::ESCAPE, {XK_Escape}},
            {vk::SPACE, {XK_space}},
            {vk::PRIOR, {XK_Prior}},
            {vk::NEXT, {XK_Next}},
            {vk::END, {XK_End}},
            {vk::HOME, {XK_Home}},
            {vk::LEFT, {XK_Left}},
            {vk::UP, {XK_Up}},
            {vk::RIGHT, {XK_Right}},
            {vk::DOWN, {XK_Down}},
            {vk::INSERT, {XK_Insert}},
            {vk::DELETE_, {XK_Delete}},
            {vk::LWIN, {XK_Super_L}},
            {vk::RWIN, {XK_Super_R}},
            {vk::APPS, {XK_Menu}},
            {vk::SCROLL, {XK_Scroll_Lock}},
            {0x90, {XK_Num_Lock}},
            {vk::LSHIFT, {XK_Shift_L}},
            {vk::RSHIFT, {XK_Shift_R}},
            {vk::LCONTROL, {XK_Control_L}},
            {vk::RCONTROL, {XK_Control_R}},
            {vk::LMENU, {XK_Alt_L}},
            {vk::RMENU, {XK_Alt_R, XK_ISO_Level3_Shift}},
            {0xBA, {XK_semicolon}},
            {0xBB, {XK_equal}},
            {0xBC, {XK_comma}},
            {0xBD, {XK_minus}},
            {0xBE, {XK_period}},
            {0xBF, {XK_slash}},
            {0xC0, {XK_grave}},
            {0xDB, {XK_bracketleft}},
            {0xDC, {XK_backslash}},
            {0xDD, {XK_bracketright}},
            {0xDE, {XK_apostrophe}},
            {0x6A, {XK_KP_Multiply}},
            {0x6B, {XK_KP_Add}},
            {0x6D, {XK_KP_Subtract}},
            {0x6E, {XK_KP_Decimal}},
            {0x6F, {XK_KP_Divide}},
        };
        for (int i = 0; i < 10; ++i) {
            m[vk::KEY_0 + i] = {static_cast<KeySym>(XK_0 + i)};
            m[0x60 + i] = {static_cast<KeySym>(XK_KP_0 + i)};
        }
        for (int i = 0; i < 26; ++i) m[vk::KEY_A + i] = {static_cast<KeySym>(XK_a + i)};
        for (int i = 0; i < 24; ++i) m[vk::F1 + i] = {static_cast<KeySym>(XK_F1 + i)};
        return m;
    }();
    return t;
}

}  // namespace

std::vector<KeySym> keysyms_of(int code) {
    auto it = table().find(code);
    return it == table().end() ? std::vector<KeySym>{} : it->second;
}

int vk_of(KeySym sym) {
    switch (sym) {
        case XK_Shift_L: return vk::LSHIFT;
        case XK_Shift_R: return vk::RSHIFT;
        case XK_Control_L: return vk::LCONTROL;
        case XK_Control_R: return vk::RCONTROL;
        case XK_Alt_L: case XK_Meta_L: return vk::LMENU;
        case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: case XK_Mode_switch: return vk::RMENU;
        case XK_Super_L: return vk::LWIN;
        case XK_Super_R: return vk::RWIN;
        default: break;
    }
    if (sym >= XK_A && sym <= XK_Z) return vk::KEY_A + static_cast<int>(sym - XK_A);
    if (sym >= XK_a && sym <= XK_z) return vk::KEY_A + static_cast<int>(sym - XK_a);
    for (auto& [code, syms] : table()) {
        if (code == vk::SHIFT || code == vk::CONTROL || code == vk::MENU) continue;
        for (KeySym s : syms)
            if (s == sym) return code;
    }
    return 0;
}

std::string char_of(KeySym sym) {
    if (sym < 0x21 || sym > 0xFF || (sym > 0x7E && sym < 0xA1)) return "";
    if (sym < 0x80) return std::string(1, static_cast<char>(sym));
    std::string out;
    out += static_cast<char>(0xC0 | (sym >> 6));
    out += static_cast<char>(0x80 | (sym & 0x3F));
    return out;
}

}  // namespace ambrel::x11
