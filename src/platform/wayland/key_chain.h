// The talk keys' hooks in the order they are preferred: starting tries each in turn, logging why
// one could not start before the next is tried; the one that started serves from then on.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/keyboard_hook.h"

namespace ambrel::wayland {

class ChainKeyboardHook final : public KeyboardHook {
  public:
    struct Link {
        std::string name;  // for the log: "the desktop portal's global shortcuts"
        std::unique_ptr<KeyboardHook> hook;
        std::function<bool(int)> key_down;  // the hook's own idea of a talk key being down
    };
    explicit ChainKeyboardHook(std::vector<Link> links);

    bool available() const override;
    // Throws the last hook's reason when none could start.
    void start(Handler on_key) override;
    void stop() override;
    bool running() const override;
    void watch_keys(std::function<std::vector<std::string>()> names) override;
    bool sees_all_keys() const override;
    bool key_down(int vk) const;
    // The name of the hook serving now; "" before one started.
    std::string serving() const;

  private:
    std::vector<Link> links_;
    mutable std::mutex lock_;
    int active_ = -1;
};

}  // namespace ambrel::wayland
