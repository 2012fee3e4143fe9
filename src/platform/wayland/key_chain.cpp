#include "platform/wayland/key_chain.h"

#include <stdexcept>

#include "core/log.h"
#include "core/text.h"

namespace ambrel::wayland {

ChainKeyboardHook::ChainKeyboardHook(std::vector<Link> links) : links_(std::move(links)) {}

bool ChainKeyboardHook::available() const {
    for (auto& l : links_)
        if (l.hook->available()) return true;
    return false;
}

void ChainKeyboardHook::start(Handler on_key) {
    stop();
    std::string last = "no way to see the talk keys here";
    for (std::size_t i = 0; i < links_.size(); ++i) {
        auto& l = links_[i];
        if (!l.hook->available()) continue;
        try {
            l.hook->start(on_key);
            std::lock_guard g(lock_);
            active_ = static_cast<int>(i);
            if (i > 0) log("talk keys:", l.name);
            return;
        } catch (...) {
            last = describe_current_exception();
            log("talk keys:", l.name,
                "could not be used:", last + (i + 1 < links_.size() ? "; trying the next way" : ""));
        }
    }
    throw std::runtime_error(last);
}

void ChainKeyboardHook::stop() {
    int a;
    {
        std::lock_guard g(lock_);
        a = active_;
        active_ = -1;
    }
    if (a >= 0) links_[static_cast<std::size_t>(a)].hook->stop();
}

bool ChainKeyboardHook::running() const {
    std::lock_guard g(lock_);
    return active_ >= 0 && links_[static_cast<std::size_t>(active_)].hook->running();
}

void ChainKeyboardHook::watch_keys(std::function<std::vector<std::string>()> names) {
    for (auto& l : links_) l.hook->watch_keys(names);
}

bool ChainKeyboardHook::sees_all_keys() const {
    std::lock_guard g(lock_);
    if (active_ >= 0) return links_[static_cast<std::size_t>(active_)].hook->sees_all_keys();
    return !links_.empty() && links_[0].hook->sees_all_keys();
}

bool ChainKeyboardHook::key_down(int vk) const {
    std::lock_guard g(lock_);
    if (active_ < 0) return false;
    auto& l = links_[static_cast<std::size_t>(active_)];
    return l.key_down && l.key_down(vk);
}

std::string ChainKeyboardHook::serving() const {
    std::lock_guard g(lock_);
    return active_ >= 0 ? links_[static_cast<std::size_t>(active_)].name : "";
}

}  // namespace ambrel::wayland
