// Start at sign-in: the switch records the wish at once; one worker applies wishes until none is left,
// so the last flick wins.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ambrel {

class StartupSwitch {
public:
    // `apply(on)` writes or removes the entry (throws on failure); `exists()` tells whether it is there.
    StartupSwitch(std::function<void(bool on)> apply, std::function<bool()> exists);
    ~StartupSwitch();
    StartupSwitch(const StartupSwitch&) = delete;
    StartupSwitch& operator=(const StartupSwitch&) = delete;

    bool enabled() const { return exists_(); }
    void set(bool on);
    void wait_idle();  // for tests

private:
    void worker();
    std::function<void(bool)> apply_;
    std::function<bool()> exists_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::optional<bool> wish_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ambrel
