#include "platform/wayland/session.h"

namespace ambrel::wayland {

namespace {

bool set(const EnvLookup& env, const char* name) {
    const char* v = env(name);
    return v && *v;
}

}  // namespace

Session session_of(const EnvLookup& env) {
    const char* type = env("XDG_SESSION_TYPE");
    std::string kind = type ? type : "";
    bool wl = set(env, "WAYLAND_DISPLAY");
    bool x = set(env, "DISPLAY");
    // A terminal of an X11 session may still carry the variable of a nested compositor, and the
    // other way round: the session's own type decides while its display is there.
    if (kind == "wayland" && wl) return Session::wayland;
    if (kind == "x11" && x) return Session::x11;
    if (wl) return Session::wayland;
    if (x) return Session::x11;
    return Session::none;
}

std::string name_of(Session s) {
    switch (s) {
        case Session::wayland:
            return "Wayland";
        case Session::x11:
            return "X11";
        case Session::none:
            break;
    }
    return "no graphical session";
}

}  // namespace ambrel::wayland
