// The signed-in account's dictation history: history.jsonl in its folder, kept in step with the server.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "sync/account_view.h"

namespace ambrel {

inline constexpr std::size_t BATCH = 200;
inline constexpr const char* HISTORY_FILE = "history.jsonl";
inline constexpr const char* HISTORY_BAD_FILE = "history.jsonl.bad";
// Revisions and times beyond this are no number a server hands out (the largest exact double).
inline constexpr long long MAX_JSON_INT = 9007199254740991LL;
inline constexpr int MAX_TZ_MINUTES = 24 * 60;

// How a pull or a push ended: `why` says what failed, for the log and the command line.
struct SyncResult {
    bool ok = false;
    bool changed = false;
    std::string why;
};
// The kind of device a dictation made here is marked with (the History page shows both as "Computer").
#ifdef _WIN32
inline constexpr const char* DEVICE_KIND = "windows";
#else
inline constexpr const char* DEVICE_KIND = "linux";
#endif

struct HistoryDeps {
    GuardFn guard;
    WhoFn who;
    RequestFn request;
    std::function<bool()> account_ready;      // the uploader only works while an account is ready
    std::function<long long()> now_ms;        // default: the wall clock
    std::function<int()> tz_minutes;          // default: the local offset
    std::function<std::string()> new_cid;     // default: a random 32-digit hex id
    // Where dictations that never reached the server wait while their account is signed out.
    std::filesystem::path unsent_dir;
    // The name their file there has for an account (without ".jsonl"); default: the account number.
    // Account numbers repeat across servers, so the sign-in's server belongs in it.
    std::function<std::string(const std::string& uid)> unsent_name;
};

class History {
public:
    explicit History(HistoryDeps deps);
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    void load(const std::string& uid, const std::filesystem::path& folder);
    void clear();
    // The new item, or nothing when it was dropped (signed out, another sign-in).
    std::optional<Json> add(const std::string& text, std::optional<double> secs = std::nullopt,
                            std::optional<std::string> uid = std::nullopt,
                            std::optional<std::string> tok = std::nullopt);
    // The newest n items that are not deleted, newest first; nothing: all.
    std::vector<Json> read(std::optional<std::size_t> n = 300) const;
    bool remove(const std::string& cid);
    // Items waiting to go up: pending ones the server has not refused, and deletions.
    std::size_t pending_count() const;
    bool upload_pending(double timeout = 10.0, bool wait = false);
    bool pull(double timeout = 10.0, std::optional<Pair> who = std::nullopt);
    SyncResult pull_checked(double timeout = 10.0, std::optional<Pair> who = std::nullopt);
    // Writes the open account's items that never reached the server to UNSENT_DIR/<unsent_name>.jsonl
    // (added to what waits there already); the number kept. The next load of that account (on the
    // same server) takes them back as pending.
    std::size_t keep_unsent(const std::string& uid);
    // The background uploader; returns when `stop` is set.
    void uploader(const std::atomic<bool>& stop);
    void wake();
    long version() const;

    // The items of history.jsonl text: valid objects with a non-empty "cid", sorted by "created".
    // Lines that are not are handed to `rejected`.
    static std::vector<Json> parse_lines(const std::string& text,
                                         const std::function<void(const std::string&)>& rejected = {});

private:
    bool upload(double end_time);
    void rewrite_locked();
    void take_back_unsent_locked(const std::filesystem::path& aside);
    std::filesystem::path unsent_file(const std::string& uid) const;
    bool merge_locked(const Json& items);
    static void sort_items(std::vector<Json>& items);

    HistoryDeps deps_;
    mutable std::recursive_mutex lock_;
    std::vector<Json> cache_;
    std::optional<std::string> open_uid_;
    std::filesystem::path file_;
    long version_ = 0;
    std::timed_mutex upload_lock_;
    std::mutex wake_lock_;
    std::condition_variable wake_cv_;
    bool woken_ = false;
};

// What is wrong with an item that came from the server ("" when nothing): the types and ranges of
// every field, and a "cid" of the shape this program makes (32 lower-case hexadecimal digits).
std::string server_item_problem(const Json& item);
// What is wrong with an item read from history.jsonl ("" when nothing): fields of the wrong type
// would break every reader later.
std::string stored_item_problem(const Json& item);
bool is_cid(const std::string& cid);

// "created", "tz", ... of one line of history.jsonl, written the way the file keeps it.
std::string history_line(const Json& item);
int count_words(const std::string& text);

}  // namespace ambrel
