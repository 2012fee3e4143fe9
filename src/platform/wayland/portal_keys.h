// Typing and paste keys through the desktop portal's remote-desktop keyboard
// (org.freedesktop.portal.RemoteDesktop), for desktops with no virtual-keyboard protocol: a
// session with the keyboard only (CreateSession, SelectDevices, Start, the last of which may ask the
// person), opened in the background at start, then NotifyKeyboardKeycode for each key. Nothing is
// kept for the next start (no restore token is asked for), so the desktop may ask again then.
// When the desktop refuses, the keys go to `next` (the next way), and the log says so.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/key_sender.h"

namespace ambrel::wayland {

inline constexpr const char* REMOTE_DESKTOP_IFACE = "org.freedesktop.portal.RemoteDesktop";
inline constexpr unsigned REMOTE_KEYBOARD = 1;  // SelectDevices' device type bit
// How long a key waits for the session still being opened (the person may be answering a dialog).
inline constexpr double PORTAL_KEYS_WAIT_SECS = 3.0;

class PortalKeySender final : public KeySender {
  public:
    // `next_name` says what `next` is, for the log ("a uinput keyboard"); `next` may be null.
    PortalKeySender(std::unique_ptr<KeySender> next, std::string next_name);
    ~PortalKeySender() override;

    // Whether the portal offers a remote-desktop keyboard (checked at construction).
    static bool offered();
    bool available() const override;
    void key(int vk, bool down) override;
    bool shift_changes_paste() const override;
    // Waits until the session is open or refused; true when open.
    bool wait_ready(double secs);

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
    std::thread opener_;
};

}  // namespace ambrel::wayland
