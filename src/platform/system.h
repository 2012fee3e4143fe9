// The services of the platform this build was made for (the backend CMake chose).
#pragma once

#include <memory>

#include "platform/bar_surface.h"
#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/focused_box.h"
#include "platform/key_sender.h"
#include "platform/keyboard_hook.h"
#include "platform/screen_text.h"

namespace ambrel {

struct System {
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<KeyboardHook> hook;
    std::unique_ptr<KeySender> keys;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<FocusedBox> focused;  // the focused text box (accessibility)
    std::unique_ptr<ScreenText> screen;   // the text on screen around it
    // The bar's window places itself and stays above with no window manager's help (an XWayland
    // window under a Wayland compositor, which would centre it and tile or stack it by its rules).
    bool bar_unmanaged = false;
    // A surface above every window for the bar's picture where the desktop has one (a Wayland
    // compositor's overlay layer); empty elsewhere, and the bar is a window of its own.
    BarSurfaceOpener bar_surface{};
};

// Never throws: a service that cannot reach the desktop reports available() false.
System open_system();
// The clipboard alone (a clipboard keeper needs nothing else).
std::unique_ptr<Clipboard> open_clipboard();

}  // namespace ambrel
