#include "platform/fake/fake_keys.h"

#include <stdexcept>

namespace ambrel {

void FakeKeyboardHook::start(Handler on_key) {
    std::lock_guard g(lock_);
    ++starts_;
    if (fail_) throw std::runtime_error("no keyboard hook");
    handler_ = std::move(on_key);
    running_ = true;
}

void FakeKeyboardHook::stop() {
    std::lock_guard g(lock_);
    running_ = false;
    handler_ = nullptr;
}

bool FakeKeyboardHook::running() const {
    std::lock_guard g(lock_);
    return running_;
}

void FakeKeyboardHook::emit(const KeyEvent& e) {
    Handler h;
    {
        std::lock_guard g(lock_);
        if (!running_) return;
        h = handler_;
    }
    if (h) h(e);
}

void FakeKeyboardHook::die() {
    std::lock_guard g(lock_);
    running_ = false;
}

int FakeKeyboardHook::starts() const {
    std::lock_guard g(lock_);
    return starts_;
}

void FakeKeyboardHook::fail_start(bool fail) {
    std::lock_guard g(lock_);
    fail_ = fail;
}

void FakeKeySender::key(int vk, bool down) {
    std::function<void(int, bool)> fn;
    {
        std::lock_guard g(lock_);
        fn = on_key_;
    }
    if (fn) fn(vk, down);
    std::lock_guard g(lock_);
    sent_.emplace_back(vk, down);
}

std::vector<std::pair<int, bool>> FakeKeySender::sent() const {
    std::lock_guard g(lock_);
    return sent_;
}

void FakeKeySender::on_key(std::function<void(int, bool)> fn) {
    std::lock_guard g(lock_);
    on_key_ = std::move(fn);
}

void FakeKeyboardHook::watch_keys(std::function<std::vector<std::string>()> names) {
    std::lock_guard g(lock_);
    watched_ = std::move(names);
}

std::vector<std::string> FakeKeyboardHook::watched() const {
    std::function<std::vector<std::string>()> fn;
    {
        std::lock_guard g(lock_);
        fn = watched_;
    }
    return fn ? fn() : std::vector<std::string>{};
}

}  // namespace ambrel
