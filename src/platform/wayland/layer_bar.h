// The bar on the compositor's overlay layer (zwlr_layer_shell_v1): a surface of our own on a
// connection of its own, shown above every window and never given the keyboard.
#pragma once

#include <memory>
#include <string>

#include "platform/bar_surface.h"

namespace ambrel::wayland {

// Nothing, with the reason in `why`, when the compositor lacks what it needs.
std::unique_ptr<BarSurface> open_layer_bar(BarPointerEvents events, std::string& why);

}  // namespace ambrel::wayland
