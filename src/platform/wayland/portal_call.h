// Requests to the desktop portal as its documentation lays them out: a call names a handle_token,
// the answer comes as the Response signal of the Request object at the path that token gives
// (/org/freedesktop/portal/desktop/request/SENDER/TOKEN), listened for before the call is made.
#pragma once

#include <gio/gio.h>

#include <string>

namespace ambrel::wayland {

inline constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
inline constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
inline constexpr const char* PORTAL_SESSION_IFACE = "org.freedesktop.portal.Session";

// A fresh token, valid as an object path element.
std::string portal_token();
// A connection of its own to the session bus; throws std::runtime_error saying why not.
GDBusConnection* portal_bus_open();
// Calls `method` of `iface` with `args` (whose options carry handle_token `tok`) and waits, running
// `ctx` (the thread-default context of the caller), up to `secs` for the Response. Gives its
// results (the caller unrefs them); throws std::runtime_error "METHOD: why" on any other answer.
GVariant* portal_request(GDBusConnection* bus, GMainContext* ctx, const char* iface, const char* method,
                         GVariant* args, const std::string& tok, double secs);
// Closes a session of ours (no answer awaited).
void portal_close_session(GDBusConnection* bus, const std::string& session);

}  // namespace ambrel::wayland
