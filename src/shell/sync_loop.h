// The minute-by-minute sync: lists, pending history, new history. The change watch is faster;
// this is the fallback.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace ambrel {

inline constexpr double SYNC_EVERY = 60.0;
inline constexpr double SYNC_RETRY = 10.0;

struct SyncLoopDeps {
    std::function<std::string()> account_state;  // "ready", "connecting", "signed_out"
    std::function<bool()> load;                  // the vault was read (false: it did not answer)
    std::function<bool()> resolve_account;
    std::function<void()> pull_settings;
    std::function<void()> upload_pending;
    std::function<bool()> pull_history;          // true when the cache changed
    std::function<void(const std::string& state)> on_state_changed;
    std::function<void()> on_history;
    std::function<void(double secs, const std::atomic<bool>& stop)> sleep;
};

class SyncLoop {
public:
    explicit SyncLoop(SyncLoopDeps deps);
    // One pass; the seconds to wait before the next.
    double pass();
    void run(const std::atomic<bool>& stop);

private:
    SyncLoopDeps deps_;
    std::string last_state_;
};

}  // namespace ambrel
