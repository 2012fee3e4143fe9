// The titles of the visible top-level windows: the window manager's client list and each
// window's UTF-8 name (the legacy name when it has none).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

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

// A property of 32-bit items (atoms, numbers); empty when the window has none.
std::vector<unsigned long> property_items(x11::Connection& c, Window w, Atom prop, Atom type, long most) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(c.get(), w, prop, 0, most, False, type, &actual, &format, &n, &after, &data) ==
            Success &&
        data && format == 32) {
        auto* items = reinterpret_cast<unsigned long*>(data);
        out.assign(items, items + n);
    }
    if (data) XFree(data);
    return out;
}

bool hidden(x11::Connection& c, Window w) {
    const unsigned long hidden_atom = c.atom("_NET_WM_STATE_HIDDEN");
    for (unsigned long a : property_items(c, w, c.atom("_NET_WM_STATE"), XA_ATOM, 64))
        if (a == hidden_atom) return true;
    return false;
}

// A window of this process (its _NET_WM_PID): the live meeting window is titled "Meeting in Zoom",
// and our own windows are never a call, whatever they are called.
bool ours(x11::Connection& c, Window w) {
    auto pid = property_items(c, w, c.atom("_NET_WM_PID"), XA_CARDINAL, 1);
    return pid.size() == 1 && static_cast<pid_t>(pid[0]) == getpid();
}

}  // namespace

// The titles of the X windows that are visible, others' or (`own`) only this program's.
static std::vector<std::string> x_titles(bool own) {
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
        if (!XGetWindowAttributes(c.get(), w, &a) || a.map_state != IsViewable || hidden(c, w) ||
            ours(c, w) != own)
            continue;
        std::string t = property_text(c, w, c.atom("_NET_WM_NAME"), utf8);
        if (t.empty()) t = property_text(c, w, XA_WM_NAME, XA_STRING);
        if (!t.empty()) titles.push_back(t);
    }
    x11::take_error();
    return titles;
}

std::vector<std::string> visible_titles() {
    if (!wayland::in_wayland_session()) return x_titles(false);
    // A Wayland session: the compositor's list of windows where it offers one, less this
    // program's own (XWayland windows); else no titles, and the sound streams alone tell a call.
    if (auto titles = wayland::toplevel_titles()) {
        std::vector<std::string> own;
        try {
            own = x_titles(true);
        } catch (...) {
            own.clear();  // no XWayland: no windows of ours among them either
        }
        std::erase_if(
            *titles, [&](const std::string& t) { return std::find(own.begin(), own.end(), t) != own.end(); });
        return *titles;
    }
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        log("meeting detect: no window titles here (no foreign-toplevel protocol); the sound streams decide");
    return {};
}

}  // namespace ambrel::meetings
