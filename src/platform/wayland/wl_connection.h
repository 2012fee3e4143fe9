// One connection to the Wayland compositor and the globals it announced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace ambrel::wayland {

struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
};

class Connection {
  public:
    // Connects to WAYLAND_DISPLAY (or the default socket) and lists the globals; ok() false on failure.
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return display_ != nullptr && !broken(); }
    bool broken() const;
    wl_display* get() const { return display_; }
    const std::vector<Global>& globals() const { return globals_; }
    bool has(const std::string& interface) const;
    // Binds the first global of `iface`'s name at min(its version, `max_version`); null when absent.
    void* bind(const wl_interface* iface, std::uint32_t max_version);
    // Sends what is queued and waits until the compositor has handled it; false when the
    // connection has failed.
    bool roundtrip();

    // For the registry's listener.
    void add_global(Global g) { globals_.push_back(std::move(g)); }

  private:
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    std::vector<Global> globals_;
};

// The globals of the compositor in front, once, for the start-up log ("" when it cannot be reached).
bool compositor_has(const std::string& interface);

}  // namespace ambrel::wayland
