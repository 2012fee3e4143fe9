// Windows virtual-key codes to X keysyms and back.
#pragma once

#include <X11/X.h>

#include <string>
#include <vector>

namespace ambrel::x11 {

// The keysyms that make up a virtual key (both sides for the side-neutral modifiers).
std::vector<KeySym> keysyms_of(int vk);
// The virtual key of a keysym (sided for modifiers); 0 when it has none.
int vk_of(KeySym sym);
// The key's own character (UTF-8) for printable Latin-1 keysyms, else empty.
std::string char_of(KeySym sym);

}  // namespace ambrel::x11
