// A global keyboard hook that only observes: every press and release anywhere on the desktop.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ambrel {

struct KeyEvent {
    int vk = 0;             // Windows virtual-key code
    std::string chr;        // the key's own character (unshifted, UTF-8) for character keys, else empty
    bool down = true;       // press or release
    bool injected = false;  // made by software (synthetic input), not by a keyboard
};

class KeyboardHook {
  public:
    using Handler = std::function<void(const KeyEvent&)>;

    KeyboardHook() = default;
    virtual ~KeyboardHook() = default;
    KeyboardHook(const KeyboardHook&) = delete;
    KeyboardHook& operator=(const KeyboardHook&) = delete;

    virtual bool available() const = 0;
    // Installs the hook on a thread of its own, which calls `on_key` for every event; replaces a
    // running hook. Throws std::runtime_error when it cannot be installed.
    virtual void start(Handler on_key) = 0;
    virtual void stop() = 0;
    // Whether the hook's thread is still running.
    virtual bool running() const = 0;
    // Where a hook can see only the keys it asked the desktop for (a compositor's key bindings),
    // these are the talk keys' names, read at start and whenever the hook looks again.
    virtual void watch_keys(std::function<std::vector<std::string>()> names) { (void)names; }
    // Whether every key on the desktop reaches the hook (a new choice of keys can be captured).
    virtual bool sees_all_keys() const { return true; }
};

}  // namespace ambrel
