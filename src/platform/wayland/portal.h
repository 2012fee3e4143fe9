// What the desktop portal (xdg-desktop-portal, on the session bus) offers, for the start-up log.
#pragma once

namespace ambrel::wayland {

// The version of the portal's interface `iface` (for example "org.freedesktop.portal.GlobalShortcuts");
// 0 when the portal is not running or has no such interface. Never starts the portal.
unsigned portal_version(const char* iface);
// A number property of the portal's interface `iface`; 0 when it has none.
unsigned portal_property(const char* iface, const char* name);

}  // namespace ambrel::wayland
