// Synthetic keys through the compositor's virtual-keyboard protocol (wlroots compositors, KWin):
// a keyboard of our own with a keymap of our own, so a person's layout changes nothing. The
// keys of a virtual keyboard carry its own modifiers: a Shift the person holds does not reach them.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/key_sender.h"
#include "platform/wayland/wl_connection.h"

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct wl_seat;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace ambrel::wayland {

// A keyboard that has not typed for this long makes the compositor hand its keymap to the
// program in front again first; the keys wait that long for it (else the first one is lost).
inline constexpr double KEYMAP_IDLE_SECS = 1.0;
inline constexpr int KEYMAP_SETTLE_MS = 60;

class WlKeySender final : public KeySender {
  public:
    WlKeySender();
    ~WlKeySender() override;

    bool available() const override { return keyboard_ != nullptr; }
    void key(int vk, bool down) override;
    bool shift_changes_paste() const override { return false; }

  private:
    std::uint32_t keycode_of(int vk) const;
    void settle();

    mutable std::mutex lock_;
    Connection conn_;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    xkb_context* xkb_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    std::chrono::steady_clock::time_point last_{};
    bool typed_ = false;
    std::set<std::uint32_t> held_;  // our keys down now
};

}  // namespace ambrel::wayland
