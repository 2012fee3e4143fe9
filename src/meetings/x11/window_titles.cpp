// The titles of the visible top-level windows: the window manager's client list and each
// window's UTF-8 name (the legacy name when it has none).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <stdexcept>

#include "core/log.h"
#include "meetings/devices.h"
#include "platform/wayland/wl_toplevels.h"
#include "platform/x11/xdisplay.h"

namespace ambrel::meetings {

namespace {

std::string property_text(x11::Connection& c, Window w, Atom prop, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c.get(), w, prop, 0, 4096, False, type, &actual, &format, &n, &after, &data) !=
        Success)
        return "";
    std::string out;
    if (data && format == 8) out.assign(reinterpret_cast<const char*>(data), n);
    if (data) XFree(data);
    return out;
}

bool hidden(x11::Connection& c, Window w) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    Atom hidden_atom = c.atom("_NET_WM_STATE_HIDDEN");
    bool out = false;
    if (XGetWindowProperty(c.get(), w, c.atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &actual, &format, &n,
                           &after, &data) == Success &&
        data && format == 32) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < n; ++i) out = out || atoms[i] == hidden_atom;
    }
    if (data) XFree(data);
    return out;
}

}  // namespace

std::vector<std::string> visible_titles() {
    // A Wayland session: the compositor's list of windows where it offers one; else no titles,
    // and the sound server's streams alone tell a call.
    if (wayland::in_wayland_session()) {
        if (auto titles = wayland::toplevel_titles()) return *titles;
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            log("meeting detect: no window titles here (no foreign-toplevel protocol); the sound streams "
                "decide");
        return {};
    }
    thread_local x11::Connection c;
    if (!c.ok()) throw std::runtime_error("no X display");
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c.get(), c.root(), c.atom("_NET_CLIENT_LIST"), 0, 65536, False, XA_WINDOW, &actual,
                           &format, &n, &after, &data) != Success ||
        format != 32) {
        if (data) XFree(data);
        throw std::runtime_error("the window list could not be read");
    }
    std::vector<Window> windows(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + n);
    XFree(data);
    std::vector<std::string> titles;
    Atom utf8 = c.atom("UTF8_STRING");
    for (Window w : windows) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(c.get(), w, &a) || a.map_state != IsViewable || hidden(c, w)) continue;
        std::string t = property_text(c, w, c.atom("_NET_WM_NAME"), utf8);
        if (t.empty()) t = property_text(c, w, XA_WM_NAME, XA_STRING);
        if (!t.empty()) titles.push_back(t);
    }
    x11::take_error();
    return titles;
}

}  // namespace ambrel::meetings
