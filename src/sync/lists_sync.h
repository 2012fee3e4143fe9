// Keeps the account's Dictionary, Rules and Instructions in step with the server.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/json.h"
#include "sync/account_view.h"
#include "sync/history.h"

namespace ambrel {

inline constexpr double STAMP_EPS = 0.001;
inline constexpr int CHANGES_WAIT = 25;

struct ListsSyncDeps {
    GuardFn guard;
    WhoFn who;
    RequestFn request;
    // The history pull for a pair (true when the cache changed).
    std::function<bool(double timeout, const Pair& who)> pull_history;
    // Sleeps up to `secs`, returning early when `stop` is set.
    std::function<void(double secs, const std::atomic<bool>* stop)> sleep;
};

class ListsSync {
public:
    explicit ListsSync(ListsSyncDeps deps);
    ListsSync(const ListsSync&) = delete;
    ListsSync& operator=(const ListsSync&) = delete;

    bool pull_settings(double timeout = 8.0, std::optional<Pair> who = std::nullopt);
    bool push_settings(double timeout = 8.0);
    // The same, telling a failure apart from "nothing new".
    SyncResult pull_lists(double timeout = 8.0, std::optional<Pair> who = std::nullopt);
    SyncResult push_lists(double timeout = 8.0);
    void watch_changes(const std::function<void()>& on_history, const std::atomic<bool>* stop = nullptr);
    // One long-poll; the seconds to wait before the next.
    double changes_once(const std::function<void()>& on_history);
    void add_listener(std::function<void()> fn);
    void changed_here();

private:
    SyncResult push(const Pair& who, double timeout);

    ListsSyncDeps deps_;
    std::recursive_mutex sync_lock_;
    std::mutex listeners_lock_;
    std::vector<std::function<void()>> listeners_;
};

// "updated" of a lists record or an answer (0 when missing).
double stamp_of(const Json& j);
// What is wrong with the lists of a server answer ("" when nothing): not an object, no "updated"
// stamp, a list that is not a list, an entry that is not a text, a rule without a text "say" and
// "write", a stamp that is no number. Missing lists are empty.
std::string lists_problem(const Json& answer);

}  // namespace ambrel
