#include "shell/autostart.h"

#include "core/log.h"
#include "core/text.h"

namespace ambrel {

StartupSwitch::StartupSwitch(std::function<void(bool)> apply, std::function<bool()> exists)
    : apply_(std::move(apply)), exists_(std::move(exists)), thread_([this] { worker(); }) {}

StartupSwitch::~StartupSwitch() {
    {
        std::lock_guard g(lock_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void StartupSwitch::set(bool on) {
    {
        std::lock_guard g(lock_);
        wish_ = on;
    }
    cv_.notify_all();
}

void StartupSwitch::wait_idle() {
    std::unique_lock g(lock_);
    cv_.wait(g, [this] { return !wish_ && !busy_; });
}

void StartupSwitch::worker() {
    std::unique_lock g(lock_);
    for (;;) {
        cv_.wait(g, [this] { return stopping_ || wish_; });
        if (!wish_) return;
        bool on = *wish_;
        wish_.reset();
        busy_ = true;
        g.unlock();
        try {
            apply_(on);
        } catch (...) {
            log("startup shortcut:", describe_current_exception());
        }
        g.lock();
        busy_ = false;
        cv_.notify_all();
        if (stopping_ && !wish_) return;
    }
}

}  // namespace ambrel
