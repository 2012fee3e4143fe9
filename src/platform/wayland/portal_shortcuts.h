// The talk keys through the desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts):
// one shortcut, "talk", bound in a session of ours; its Activated and Deactivated signals are the
// press and the release. The desktop decides (and the person may change) which keys trigger it;
// only that shortcut is ever seen.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard_hook.h"

namespace ambrel::wayland {

inline constexpr const char* PORTAL_TALK_SHORTCUT = "talk";
// How long the portal may take to answer a request (binding may show the person a dialog).
inline constexpr double PORTAL_ANSWER_SECS = 30.0;

// The portal's trigger text (the portal's shortcut syntax) for the talk keys, e.g. "CTRL+LOGO".
std::string portal_trigger_of(const std::vector<std::string>& names);

class PortalKeyboardHook final : public KeyboardHook {
  public:
    PortalKeyboardHook();
    ~PortalKeyboardHook() override;

    // Whether the portal offers global shortcuts on the session bus.
    bool available() const override { return version_ > 0; }
    unsigned version() const { return version_; }
    // Makes the session and binds the shortcut; throws std::runtime_error saying why when the
    // portal refused (or the person denied it).
    void start(Handler on_key) override;
    void stop() override;
    bool running() const override;
    void watch_keys(std::function<std::vector<std::string>()> names) override;
    bool sees_all_keys() const override { return false; }
    bool key_down(int vk) const;

    struct Impl;

  private:
    unsigned version_ = 0;
    std::function<std::vector<std::string>()> names_ = [] { return std::vector<std::string>{"ctrl", "win"}; };
    mutable std::mutex lock_;
    std::shared_ptr<Impl> impl_;
    std::thread thread_;
};

}  // namespace ambrel::wayland
