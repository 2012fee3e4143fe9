// Synthetic keys through the XTest extension (they arrive from the XTEST device: injected).
#pragma once

#include <mutex>

#include "platform/key_sender.h"
#include "platform/x11/xdisplay.h"

namespace ambrel::x11 {

class X11KeySender final : public KeySender {
public:
    X11KeySender();
    bool available() const override;
    void key(int vk, bool down) override;

private:
    mutable std::mutex lock_;
    Connection conn_;
    bool xtest_ = false;
};

}  // namespace ambrel::x11
