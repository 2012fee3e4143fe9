// open_system() of the X11 build.
#include "platform/system.h"

#include "platform/x11/atspi_box.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_hook.h"
#include "platform/x11/x11_keys.h"

namespace ambrel {

System open_system() {
    return {std::make_unique<x11::X11Desktop>(), std::make_unique<x11::X11KeyboardHook>(),
            std::make_unique<x11::X11KeySender>(), std::make_unique<x11::X11Clipboard>(),
            std::make_unique<x11::AtspiFocusedBox>(x11::shared_access()),
            std::make_unique<x11::AtspiScreenText>(x11::shared_access())};
}

std::unique_ptr<Clipboard> open_clipboard() {
    return std::make_unique<x11::X11Clipboard>();
}

}  // namespace ambrel
