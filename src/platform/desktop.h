// The desktop around the program: cursor, monitors, input time, key state, the window in front,
// single instance and restart registration. Thin wrappers; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ambrel {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const Rect&) const = default;
};

// The desktop's own proxy settings, where it keeps any (the environment's come first).
struct ProxySettings {
    std::string https;     // "host:port" of the proxy for secure connections, "" when none
    std::string no_proxy;  // hosts that are reached directly, comma separated
    bool script = false;   // the proxy is found through a proxy script
    bool detect = false;   // the proxy is detected automatically
};

class Desktop {
  public:
    Desktop() = default;
    virtual ~Desktop() = default;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // False when the desktop cannot be reached (no display); every call then gives its "unknown".
    virtual bool available() const = 0;

    virtual std::optional<Point> cursor_pos() = 0;
    // The work area (the monitor less panels) of the monitor under `at`, or under the mouse.
    virtual Rect monitor_work_area(std::optional<Point> at = std::nullopt) = 0;
    virtual bool point_on_a_monitor(Point p) = 0;

    // Millisecond clock, 32 bits, wrapping; the clock of last_input_tick().
    virtual std::uint32_t tick() = 0;
    // The tick of the last key press or mouse move anywhere (synthetic ones too); none when unknown.
    virtual std::optional<std::uint32_t> last_input_tick() = 0;
    // Whether the key (a virtual-key code) is down now.
    virtual bool key_down(int vk) = 0;
    // Presses and releases a key that means nothing, so that letting go of Win opens no menu.
    virtual void mask_win() = 0;

    virtual std::string foreground_title() = 0;
    virtual std::string foreground_class() = 0;
    // The window in front as a number of the platform's (X window id, HWND); 0 when unknown.
    virtual std::uint64_t foreground_window() { return 0; }
    // Whether the application of the window in front still takes input within `ms`;
    // false when there is no window in front.
    virtual bool answers(int ms = 300) = 0;

    // True when this is the only copy holding `name` (kept for the life of the process);
    // retries every 0.5 s for up to `wait` seconds.
    virtual bool single_instance(const std::string& name, double wait = 0) = 0;
    // Asks the system to start the program again after a crash; false when it cannot.
    virtual bool restart_after_crash(const std::string& args) = 0;

    // Whether a normal window (visible, not minimised, not always-on-top) above our always-on-top
    // window `window` (its native id) covers part of it.
    virtual bool buried(std::uintptr_t window) {
        (void)window;
        return false;
    }
    // Puts the always-on-top window back above every normal window; true when that worked.
    virtual bool raise_topmost(std::uintptr_t window) {
        (void)window;
        return false;
    }
    // Whether a compositor blends translucent windows now (asked each time: one may start or stop).
    virtual bool compositing() { return true; }
    // The desktop's proxy settings; none where it has no such settings or they cannot be read.
    virtual ProxySettings proxy_settings() { return {}; }

    // ((tick - last input) mod 2^32) / 1000; 0 when unknown.
    double idle_seconds();
    // Any of Win (left, right), Ctrl or Alt down; Shift does not count.
    bool modifiers_down();
    // "{title} ({class})", for the log.
    std::string foreground();
};

// The pure arithmetic of idle_seconds(), across the tick's wrap.
double idle_seconds_between(std::uint32_t now, std::uint32_t last_input);

// A window above ours in the stacking order, as the system lists it.
struct StackedWindow {
    Rect rect;
    bool visible = true;
    bool minimised = false;
    bool topmost = false;
};
inline constexpr int BURIED_MAX_WINDOWS = 1000;
// Whether a normal window (visible, not minimised, not always-on-top) above our always-on-top
// window `me` covers part of it; only the nearest BURIED_MAX_WINDOWS are looked at.
bool buried_under(const Rect& me, const std::vector<StackedWindow>& above);

}  // namespace ambrel
