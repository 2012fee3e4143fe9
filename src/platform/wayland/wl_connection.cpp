/*
 * Opens a connection to the compositor, records the globals it announces and binds them on
 * request. The constructor's roundtrip fills globals_ through the registry listener, so has() and
 * bind() can search the list as soon as the object exists. If connecting fails, both pointers are
 * null and bind() returns null.
 */
#include "platform/wayland/wl_connection.h"

#include <wayland-client.h>

#include <algorithm>
#include <mutex>

namespace ambrel::wayland {

namespace {

// `name` is the compositor's number for the global, needed again to bind it; the text to search by
// is `interface`.
void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    static_cast<Connection*>(data)->add_global({name, interface ? interface : "", version});
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener REGISTRY = {on_global, on_global_remove};

}  // namespace

Connection::Connection() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &REGISTRY, this);
    // The compositor sends its globals before it answers the roundtrip, so the list is filled when
    // this returns.
    if (wl_display_roundtrip(display_) < 0) {
        wl_registry_destroy(registry_);
        registry_ = nullptr;
        wl_display_disconnect(display_);
        display_ = nullptr;
    }
}

Connection::~Connection() {
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
}

bool Connection::broken() const {
    return display_ && wl_display_get_error(display_) != 0;
}

bool Connection::has(const std::string& interface) const {
    return std::any_of(globals_.begin(), globals_.end(),
                       [&](const Global& g) { return g.interface == interface; });
}

// For a global announced at version 4 with `max_version` 1, it binds version 1. The caller
// destroys the returned proxy.
void* Connection::bind(const wl_interface* iface, std::uint32_t max_version) {
    if (!registry_) return nullptr;
    for (auto& g : globals_)
        if (g.interface == iface->name)
            return wl_registry_bind(registry_, g.name, iface, std::min(g.version, max_version));
    return nullptr;
}

bool Connection::roundtrip() {
    return display_ && wl_display_roundtrip(display_) >= 0;
}

bool compositor_has(const std::string& interface) {
    static std::once_flag once;
    static std::vector<std::string> names;
    // The temporary connection is opened on the first call only; later calls search the saved
    // names, even if that first attempt found none.
    std::call_once(once, [] {
        Connection c;
        for (auto& g : c.globals()) names.push_back(g.interface);
    });
    return std::find(names.begin(), names.end(), interface) != names.end();
}

}  // namespace ambrel::wayland
