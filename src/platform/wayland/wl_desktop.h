// The desktop of a Wayland session: the window in front from the compositor (sway's IPC), the
// talk keys' state from the hook that sees them, and the rest from XWayland where it runs
// (monitors, single instance, the bar's stacking) with the X11 desktop's answers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.h"

namespace ambrel::wayland {

class WaylandDesktop final : public Desktop {
  public:
    // `xwayland`: the X11 desktop (it may be unavailable); `sway_socket`: "" when not sway;
    // `key_state`: whether a key is down, as far as the talk keys' hook knows.
    WaylandDesktop(std::unique_ptr<Desktop> xwayland, std::string sway_socket,
                   std::function<bool(int)> key_state);

    bool available() const override { return true; }
    std::optional<Point> cursor_pos() override { return x_->cursor_pos(); }
    Rect monitor_work_area(std::optional<Point> at = std::nullopt) override {
        return x_->monitor_work_area(at);
    }
    bool point_on_a_monitor(Point p) override { return x_->point_on_a_monitor(p); }
    std::uint32_t tick() override { return x_->tick(); }
    // A Wayland client sees no input but its own: unknown.
    std::optional<std::uint32_t> last_input_tick() override { return std::nullopt; }
    bool key_down(int vk) override;
    // The compositor's binding keeps the Win key from the program in front: nothing to mask.
    void mask_win() override {}
    std::string foreground_title() override;
    std::string foreground_class() override;
    bool answers(int ms = 300) override;
    bool single_instance(const std::string& name, double wait = 0) override {
        return x_->single_instance(name, wait);
    }
    bool restart_after_crash(const std::string& args) override { return x_->restart_after_crash(args); }
    bool buried(std::uintptr_t window) override { return x_->buried(window); }
    bool raise_topmost(std::uintptr_t window) override { return x_->raise_topmost(window); }
    bool compositing() override { return true; }  // every Wayland compositor blends
    ProxySettings proxy_settings() override { return x_->proxy_settings(); }

  private:
    std::unique_ptr<Desktop> x_;
    std::string sway_;
    std::function<bool(int)> key_state_;
};

}  // namespace ambrel::wayland
