// Windows virtual-key codes: the one way keys are named in the program, on every platform.
#pragma once

namespace ambrel::vk {

inline constexpr int BACK = 0x08;
inline constexpr int TAB = 0x09;
inline constexpr int RETURN = 0x0D;
inline constexpr int SHIFT = 0x10;
inline constexpr int CONTROL = 0x11;
inline constexpr int MENU = 0x12;
inline constexpr int PAUSE = 0x13;
inline constexpr int CAPITAL = 0x14;
inline constexpr int ESCAPE = 0x1B;
inline constexpr int SPACE = 0x20;
inline constexpr int PRIOR = 0x21;
inline constexpr int NEXT = 0x22;
inline constexpr int END = 0x23;
inline constexpr int HOME = 0x24;
inline constexpr int LEFT = 0x25;
inline constexpr int UP = 0x26;
inline constexpr int RIGHT = 0x27;
inline constexpr int DOWN = 0x28;
inline constexpr int INSERT = 0x2D;
inline constexpr int DELETE_ = 0x2E;
inline constexpr int KEY_0 = 0x30;  // '0'..'9' are 0x30..0x39
inline constexpr int KEY_A = 0x41;  // 'A'..'Z' are 0x41..0x5A
inline constexpr int KEY_V = 0x56;
inline constexpr int LWIN = 0x5B;
inline constexpr int RWIN = 0x5C;
inline constexpr int APPS = 0x5D;
inline constexpr int F1 = 0x70;  // F1..F24 are 0x70..0x87
inline constexpr int F24 = 0x87;
inline constexpr int SCROLL = 0x91;
inline constexpr int LSHIFT = 0xA0;
inline constexpr int RSHIFT = 0xA1;
inline constexpr int LCONTROL = 0xA2;
inline constexpr int RCONTROL = 0xA3;
inline constexpr int LMENU = 0xA4;
inline constexpr int RMENU = 0xA5;
inline constexpr int UNASSIGNED = 0xE8;  // means nothing; the Win mask

}  // namespace ambrel::vk
