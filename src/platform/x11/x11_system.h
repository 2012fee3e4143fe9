// The services of an X11 session (also what a Wayland session's XWayland still offers).
#pragma once

#include "platform/system.h"

namespace ambrel::x11 {

System open_x11_system();

}  // namespace ambrel::x11
