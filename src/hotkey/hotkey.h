// The talk keys, system-wide: hold and talk, let go to finish; double-tap for hands-free, press
// once more to finish; a lone short tap throws the dictation away. Also captures a new choice.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "core/timers.h"
#include "platform/desktop.h"
#include "platform/keyboard_hook.h"

namespace ambrel {

inline constexpr double TAP = 0.3;      // a press shorter than this is a tap
inline constexpr double DOUBLE = 0.45;  // after a tap, a press within this locks hands-free
inline constexpr double KEEPALIVE_SECS = 3.0;

// What the keys do: the dictation's start, stop, cancel and hands_free_on.
struct HotkeyActions {
    std::function<void()> on_press = [] {};
    std::function<void()> on_release = [] {};
    std::function<void()> on_cancel = [] {};
    std::function<void()> on_lock = [] {};
};

struct HotkeyPorts {
    Settings& settings;  // "hotkey": the talk keys' names, read at every use
    KeyboardHook& hook;
    Desktop& desktop;                                     // key state and the Win mask
    Timers& timers;                                       // tap, capture and keep-alive timers; its clock
    std::function<bool()> typing = [] { return false; };  // the paste's own Ctrl+V is being pressed
};

class Hotkey {
  public:
    using CaptureDone = std::function<void(std::optional<std::vector<std::string>>)>;

    Hotkey(HotkeyActions actions, HotkeyPorts ports);
    ~Hotkey();
    Hotkey(const Hotkey&) = delete;
    Hotkey& operator=(const Hotkey&) = delete;

    // Installs the hook and keeps it alive.
    void start();
    bool combo_down();
    // Drops names no longer physically down, then whether any talk key is held.
    bool keys_held();
    // The dictation ended by other means: clears the hold and the lock.
    void reset();
    void start_capture(CaptureDone done, double seconds = 6.0);
    void apply() {}
    // Returns once the worker has run every action queued so far.
    void wait_idle();

    // The hook's events.
    void on_key(const KeyEvent& e);

  private:
    std::vector<std::string> names() const;
    bool really_down(const std::string& name);
    bool combo_down_of(const std::vector<std::string>& names);
    void pressed(const KeyEvent& e);
    void released(const KeyEvent& e);
    void pressed_logic(const std::vector<std::string>& names);
    void released_logic();
    void tap_expired(std::uint64_t gen);
    void finish_capture(std::uint64_t gen);
    void keepalive();
    void install();
    void queue(const std::function<void()>& action);
    void work();

    HotkeyActions actions_;
    HotkeyPorts p_;

    std::mutex held_lock_;
    std::set<std::string> held_;

    std::mutex lock_;  // the combination logic
    bool active_ = false;
    bool locked_ = false;
    double down_at_ = 0;
    bool combo_was_down_ = false;
    Timers::Id grace_ = 0;
    std::uint64_t grace_gen_ = 0;

    std::mutex cap_lock_;
    CaptureDone capture_;
    std::vector<std::string> captured_;
    std::set<std::string> cap_down_;
    Timers::Id cap_timer_ = 0;
    std::uint64_t cap_gen_ = 0;

    std::mutex keep_lock_;
    Timers::Id keep_timer_ = 0;
    bool started_ = false;
    std::string hook_failure_;  // why the listener last failed to start; empty while it runs

    std::mutex q_lock_;
    std::condition_variable q_wake_, q_idle_;
    std::deque<std::function<void()>> events_;
    bool running_action_ = false;
    bool stopping_ = false;
    std::thread worker_;
    std::thread::id worker_id_;
};

}  // namespace ambrel
