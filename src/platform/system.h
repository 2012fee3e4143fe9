// The services of the platform this build was made for (the backend CMake chose).
#pragma once

#include <memory>

#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/key_sender.h"
#include "platform/keyboard_hook.h"

namespace ambrel {

struct System {
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<KeyboardHook> hook;
    std::unique_ptr<KeySender> keys;
    std::unique_ptr<Clipboard> clipboard;
};

// Never throws: a service that cannot reach the desktop reports available() false.
System open_system();

}  // namespace ambrel
