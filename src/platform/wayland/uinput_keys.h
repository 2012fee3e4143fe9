// Synthetic keys through a uinput keyboard (/dev/uinput), the last resort on a Wayland desktop
// with no virtual-keyboard protocol: the kernel's own device, so every compositor takes its keys.
#pragma once

#include <mutex>
#include <string>

#include "platform/key_sender.h"

namespace ambrel::wayland {

// A new input device is taken up by the compositor a moment after it appears: the first key waits.
inline constexpr int UINPUT_SETTLE_MS = 300;

class UinputKeySender final : public KeySender {
  public:
    // Opens /dev/uinput and makes the keyboard; available() false when it cannot.
    UinputKeySender();
    // Writes to `fd` as to a device made already (a recorded stream in the tests); takes `fd`.
    explicit UinputKeySender(int fd);
    ~UinputKeySender() override;

    bool available() const override { return fd_ >= 0; }
    const std::string& why_not() const { return why_not_; }
    void key(int vk, bool down) override;
    // Keys from a device of their own carry its own modifiers, as a second keyboard's do; the
    // compositor may join them with the person's, so a held Shift is waited for.
    bool shift_changes_paste() const override { return true; }

  private:
    std::mutex lock_;
    int fd_ = -1;
    bool made_ = false;
    std::string why_not_;
};

}  // namespace ambrel::wayland
