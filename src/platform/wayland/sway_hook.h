// The talk keys through sway's own key bindings: for each way of pressing them a binding made over
// IPC, one for the press and one (--release) for letting go, each running a no-op whose event we
// take. Only the talk keys are ever seen; the compositor keeps them from the program in front.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard_hook.h"

namespace ambrel::wayland {

inline constexpr const char* TALK_DOWN = "nop ambrel talk down";
inline constexpr const char* TALK_UP = "nop ambrel talk up";
// The release binding fires when the first talk key is let go; the others go up unseen (sway
// runs a release binding only for the first key let go after a press, so no binding made then
// can report them). The paste keys go out as one burst that those keys cannot split; the talk
// keys count as down this short while after, for a second key let go at once to pass first.
inline constexpr double RELEASE_GRACE = 0.05;

class SwayKeyboardHook final : public KeyboardHook {
  public:
    using Names = std::function<std::vector<std::string>()>;
    explicit SwayKeyboardHook(std::string socket);
    ~SwayKeyboardHook() override;

    bool available() const override { return available_; }
    void start(Handler on_key) override;
    void stop() override;
    bool running() const override;
    void watch_keys(Names names) override;
    bool sees_all_keys() const override { return false; }
    // Whether the hook last saw the key (a talk key) go down, and not up RELEASE_GRACE ago or more.
    bool key_down(int vk) const;

  private:
    struct Run;
    void loop(std::shared_ptr<Run> run);
    void emit(Run& run, bool down);
    // Makes the bindings for `names` (dropping the ones made before); false when sway refused.
    bool bind(Run& run, const std::vector<std::string>& names);
    void unbind(Run& run);

    std::string socket_;
    std::mutex names_lock_;
    Names names_ = [] { return std::vector<std::string>{"ctrl", "win"}; };
    std::vector<std::string> names();
    bool available_ = false;
    mutable std::mutex lock_;
    std::shared_ptr<Run> run_;
    std::thread thread_;
    mutable std::mutex held_lock_;
    std::set<int> held_;
    std::map<int, std::chrono::steady_clock::time_point> released_;
};

}  // namespace ambrel::wayland
