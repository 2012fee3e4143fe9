// A keyboard hook the test drives and a key sender that records what it would have typed.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/key_sender.h"
#include "platform/keyboard_hook.h"

namespace ambrel {

class FakeKeyboardHook final : public KeyboardHook {
  public:
    bool available() const override { return true; }
    void start(Handler on_key) override;
    void stop() override;
    bool running() const override;
    void watch_keys(std::function<std::vector<std::string>()> names) override;
    bool sees_all_keys() const override { return sees_all_; }

    // Test controls: deliver one event as the hook's thread would; end the hook's thread.
    void emit(const KeyEvent& e);
    void die();
    int starts() const;
    void fail_start(bool fail);
    // Plays a hook that sees only the keys it asked for; the names it was told to watch now.
    void set_sees_all_keys(bool all) { sees_all_ = all; }
    std::vector<std::string> watched() const;

  private:
    mutable std::mutex lock_;
    Handler handler_;
    bool running_ = false;
    bool fail_ = false;
    int starts_ = 0;
    bool sees_all_ = true;
    std::function<std::vector<std::string>()> watched_;
};

class FakeKeySender final : public KeySender {
  public:
    bool available() const override { return true; }
    void key(int vk, bool down) override;
    bool shift_changes_paste() const override { return shift_changes_paste_; }
    void set_shift_changes_paste(bool b) { shift_changes_paste_ = b; }

    // (vk, down) in the order sent.
    std::vector<std::pair<int, bool>> sent() const;
    // Runs before each key is recorded (a test's view of the moment); may throw to fail the key.
    void on_key(std::function<void(int vk, bool down)> fn);

  private:
    mutable std::mutex lock_;
    std::vector<std::pair<int, bool>> sent_;
    std::function<void(int, bool)> on_key_;
    bool shift_changes_paste_ = true;
};

}  // namespace ambrel
