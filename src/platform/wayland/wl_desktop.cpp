/*
 * Answers questions about the window in front and the keys held down in a Wayland session. With a
 * sway socket, title, class and responsiveness come from the focused node of sway's tree, fetched
 * anew for each question; without one they go to the X11 desktop. Key state comes from the
 * supplied function.
 */
#include "platform/wayland/wl_desktop.h"

#include "platform/keys.h"
#include "platform/wayland/sway_ipc.h"

namespace ambrel::wayland {

namespace {

// No socket, a failed connection and a failed request all give nullopt, so callers need no error
// handling of their own.
std::optional<sway::Focused> focused(const std::string& socket) {
    if (socket.empty()) return std::nullopt;
    sway::Ipc ipc(socket);
    if (!ipc.ok()) return std::nullopt;
    try {
        return sway::focused_of(ipc.request(sway::GET_TREE, "", 1.0));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

WaylandDesktop::WaylandDesktop(std::unique_ptr<Desktop> xwayland, std::string sway_socket,
                               std::function<bool(int)> key_state)
    : x_(std::move(xwayland)), sway_(std::move(sway_socket)), key_state_(std::move(key_state)) {}

// The exact code is tried first, then its relatives in both directions: CONTROL is down if
// LCONTROL is, and LCONTROL also counts as down when only CONTROL is reported.
bool WaylandDesktop::key_down(int vk) {
    if (key_state_(vk)) return true;
    // The side-neutral codes stand for either side.
    if (vk == vk::CONTROL) return key_state_(vk::LCONTROL) || key_state_(vk::RCONTROL);
    if (vk == vk::MENU) return key_state_(vk::LMENU) || key_state_(vk::RMENU);
    if (vk == vk::SHIFT) return key_state_(vk::LSHIFT) || key_state_(vk::RSHIFT);
    if (vk == vk::LCONTROL || vk == vk::RCONTROL) return key_state_(vk::CONTROL);
    if (vk == vk::LMENU || vk == vk::RMENU) return key_state_(vk::MENU);
    if (vk == vk::LSHIFT || vk == vk::RSHIFT) return key_state_(vk::SHIFT);
    return false;
}

std::string WaylandDesktop::foreground_title() {
    if (sway_.empty()) return x_->foreground_title();
    auto f = focused(sway_);
    return f ? f->title : "";
}

std::string WaylandDesktop::foreground_class() {
    if (sway_.empty()) return x_->foreground_class();
    auto f = focused(sway_);
    return f ? f->app : "";
}

// `ms` matters only on the X11 path.
bool WaylandDesktop::answers(int ms) {
    if (sway_.empty()) return x_->answers(ms);
    // No ping reaches another client's window from here: a window in front is taken as answering.
    return focused(sway_).has_value();
}

}  // namespace ambrel::wayland
