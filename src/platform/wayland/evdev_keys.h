// The talk keys read from the input devices themselves (/dev/input/event*), for a person in the
// 'input' group on a desktop that offers no other way: only the talk keys' events are ever
// passed on, and nothing of any other key is kept. Also the key codes a uinput keyboard sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard_hook.h"

namespace ambrel::wayland {

// The evdev code of a virtual key (sided for modifiers; the side-neutral ones give the left);
// 0 when it has none. And back: the virtual key of an evdev code, 0 when none.
int evdev_of_vk(int vk);
int vk_of_evdev(int code);
// The evdev codes that stand for the talk keys `names`.
std::set<int> evdev_codes_of(const std::vector<std::string>& names);

inline constexpr std::size_t EVENT_SIZE = 24;  // struct input_event on 64-bit Linux

// Cuts a device's byte stream into key events, passing on only presses and releases (not
// repeats) of `wanted` codes; a record split across reads is joined.
class EvdevReader {
  public:
    void want(std::set<int> codes) { wanted_ = std::move(codes); }
    // Adds bytes; gives the key events they completed, as (evdev code, down).
    std::vector<std::pair<int, bool>> feed(const char* data, std::size_t n);

  private:
    std::set<int> wanted_;
    std::string partial_;
};

class EvdevKeyboardHook final : public KeyboardHook {
  public:
    // `devices`: the device files to read; empty means every keyboard under /dev/input.
    explicit EvdevKeyboardHook(std::vector<std::string> devices = {});
    ~EvdevKeyboardHook() override;

    bool available() const override { return !readable_.empty(); }
    // Why no device can be read ("" when one can).
    const std::string& why_not() const { return why_not_; }
    void start(Handler on_key) override;
    void stop() override;
    bool running() const override;
    void watch_keys(std::function<std::vector<std::string>()> names) override;
    bool sees_all_keys() const override { return false; }
    bool key_down(int vk) const;

  private:
    struct Run;
    void loop(std::shared_ptr<Run> run);

    std::vector<std::string> readable_;
    std::string why_not_;
    std::mutex names_lock_;
    std::function<std::vector<std::string>()> names_ = [] { return std::vector<std::string>{"ctrl", "win"}; };
    mutable std::mutex lock_;
    std::shared_ptr<Run> run_;
    std::thread thread_;
    mutable std::mutex held_lock_;
    std::set<int> held_;
};

}  // namespace ambrel::wayland
