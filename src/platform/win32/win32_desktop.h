// The desktop on Windows: cursor, monitors, tick and last input, key state, the window in front,
// the single-instance mutex and the restart-after-a-crash registration.
#pragma once

#include <mutex>

#include "platform/desktop.h"

namespace ambrel::win32 {

inline constexpr unsigned long ERROR_ALREADY_EXISTS_ = 183;
inline constexpr double INSTANCE_RETRY_SECS = 0.5;

class Win32Desktop final : public Desktop {
  public:
    Win32Desktop() = default;
    ~Win32Desktop() override;

    bool available() const override { return true; }
    std::optional<Point> cursor_pos() override;
    Rect monitor_work_area(std::optional<Point> at = std::nullopt) override;
    bool point_on_a_monitor(Point p) override;
    std::uint32_t tick() override;
    std::optional<std::uint32_t> last_input_tick() override;
    bool key_down(int vk) override;
    void mask_win() override;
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
    std::mutex instance_lock_;
    void* mutex_ = nullptr;  // held for the life of the process
};

// The process-wide properties set once at start: above-normal priority, per-monitor DPI awareness.
// Failures are ignored.
void prepare_process();

}  // namespace ambrel::win32
