// The services of an X11 session; open_system() (in wayland/) picks them for X11 sessions.
#include "platform/x11/atspi_box.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_hook.h"
#include "platform/x11/x11_keys.h"
#include "platform/x11/x11_system.h"

namespace ambrel::x11 {

System open_x11_system() {
    return {std::make_unique<X11Desktop>(),
            std::make_unique<X11KeyboardHook>(),
            std::make_unique<X11KeySender>(),
            std::make_unique<X11Clipboard>(),
            std::make_unique<AtspiFocusedBox>(shared_access()),
            std::make_unique<AtspiScreenText>(shared_access())};
}

}  // namespace ambrel::x11

namespace ambrel {

// The clipboard keeper (a program ending hands the person's clipboard to it) serves the X server's
// clipboard, XWayland's in a Wayland session.
std::unique_ptr<Clipboard> open_clipboard() {
    return std::make_unique<x11::X11Clipboard>();
}

}  // namespace ambrel
