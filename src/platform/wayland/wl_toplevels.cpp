#include "platform/wayland/wl_toplevels.h"

#include <wayland-client.h>

#include <cstdlib>
#include <map>

#include "platform/wayland/session.h"
#include "platform/wayland/wl_connection.h"
#include "wlr-foreign-toplevel-client.h"

namespace ambrel::wayland {

namespace {

struct Window {
    std::string title;
    bool minimised = false;
};

struct List {
    std::map<zwlr_foreign_toplevel_handle_v1*, Window> windows;
};

void on_title(void* data, zwlr_foreign_toplevel_handle_v1* h, const char* title) {
    static_cast<List*>(data)->windows[h].title = title ? title : "";
}
void on_app_id(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void on_output_enter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_output_leave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_state(void* data, zwlr_foreign_toplevel_handle_v1* h, wl_array* state) {
    bool min = false;
    auto* s = static_cast<const std::uint32_t*>(state->data);
    for (std::size_t i = 0; i < state->size / sizeof(std::uint32_t); ++i)
        min = min || s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED;
    static_cast<List*>(data)->windows[h].minimised = min;
}
void on_done(void*, zwlr_foreign_toplevel_handle_v1*) {}
void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* h) {
    static_cast<List*>(data)->windows.erase(h);
    zwlr_foreign_toplevel_handle_v1_destroy(h);
}
void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

const zwlr_foreign_toplevel_handle_v1_listener HANDLE = {
    on_title, on_app_id, on_output_enter, on_output_leave, on_state, on_done, on_closed, on_parent};

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* h) {
    static_cast<List*>(data)->windows[h];
    zwlr_foreign_toplevel_handle_v1_add_listener(h, &HANDLE, data);
}
void on_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}

const zwlr_foreign_toplevel_manager_v1_listener MANAGER = {on_toplevel, on_finished};

}  // namespace

std::optional<std::vector<std::string>> toplevel_titles() {
    Connection c;
    if (!c.ok()) return std::nullopt;
    auto* manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        c.bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    if (!manager) return std::nullopt;
    List list;
    zwlr_foreign_toplevel_manager_v1_add_listener(manager, &MANAGER, &list);
    // The first roundtrip brings the windows, the second their titles and states.
    bool ok = c.roundtrip() && c.roundtrip();
    std::vector<std::string> out;
    for (auto& [h, w] : list.windows) {
        if (!w.minimised && !w.title.empty()) out.push_back(w.title);
        zwlr_foreign_toplevel_handle_v1_destroy(h);
    }
    zwlr_foreign_toplevel_manager_v1_stop(manager);
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
    if (!ok) return std::nullopt;
    return out;
}

bool in_wayland_session() {
    return session_of([](const char* n) { return std::getenv(n); }) == Session::wayland;
}

}  // namespace ambrel::wayland
