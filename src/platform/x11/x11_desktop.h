// The desktop on X11: pointer, RandR monitors with _NET_WORKAREA, XScreenSaver idle time, key
// state, the active window (EWMH), _NET_WM_PING, and single instance as an abstract socket.
#pragma once

#include <mutex>
#include <vector>

#include "platform/desktop.h"
#include "platform/x11/xdisplay.h"

namespace ambrel::x11 {

class X11Desktop final : public Desktop {
  public:
    X11Desktop();
    ~X11Desktop() override;

    bool available() const override { return conn_.ok(); }
    std::optional<Point> cursor_pos() override;
    Rect monitor_work_area(std::optional<Point> at = std::nullopt) override;
    bool point_on_a_monitor(Point p) override;
    std::uint32_t tick() override;
    std::optional<std::uint32_t> last_input_tick() override;
    bool key_down(int vk) override;
    void mask_win() override {}  // no menu opens on its own here
    std::string foreground_title() override;
    std::string foreground_class() override;
    std::uint64_t foreground_window() override;
    bool answers(int ms = 300) override;
    bool single_instance(const std::string& name, double wait = 0) override;
    bool restart_after_crash(const std::string& args) override;
    bool buried(std::uintptr_t window) override;
    bool raise_topmost(std::uintptr_t window) override;
    bool compositing() override;
    ProxySettings proxy_settings() override;

  private:
    Window top_level(Window w);
    std::optional<Rect> frame_rect(Window w);
    std::vector<long> wm_state(Window w);
    std::vector<Rect> monitors();
    std::optional<Rect> work_area();
    Window active_window();
    std::optional<Point> pointer();

    std::mutex lock_;
    Connection conn_;
    bool screensaver_ = false;
    std::mutex instance_lock_;
    int instance_fd_ = -1;
};

}  // namespace ambrel::x11
