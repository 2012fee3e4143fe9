// The keyboard hook on XInput2 raw events: sees every key on the desktop, swallows none, and
// tells XTest (injected) keys from a keyboard's by the device they come from.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/keyboard_hook.h"

namespace ambrel::x11 {

class X11KeyboardHook final : public KeyboardHook {
public:
    X11KeyboardHook();
    ~X11KeyboardHook() override;

    bool available() const override;
    void start(Handler on_key) override;
    void stop() override;
    bool running() const override;

private:
    struct Run;
    static void loop(std::shared_ptr<Run> run);

    mutable std::mutex lock_;
    std::shared_ptr<Run> run_;
    std::thread thread_;
    bool available_ = false;
};

}  // namespace ambrel::x11
