// Which kind of graphical session the program was started in, from its environment.
#pragma once

#include <functional>
#include <string>

namespace ambrel::wayland {

enum class Session { x11, wayland, none };

// Reads a variable of the environment; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// XDG_SESSION_TYPE when it names x11 or wayland (and the display it needs is there), else
// WAYLAND_DISPLAY before DISPLAY. A Wayland session with XWayland is a Wayland session.
Session session_of(const EnvLookup& env);
std::string name_of(Session s);

}  // namespace ambrel::wayland
