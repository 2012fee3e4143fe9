// The history's traffic with the server: sending the pending items and deletions, merging a
// fetched page, and the uploader thread.
#include "sync/history.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "server/contract.h"
#include "sync/history_tools.h"

namespace ambrel {

namespace {

// Deadlines in this file are seconds on the steady clock, so setting the wall clock forward or
// back neither shortens nor stretches an upload.
double monotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Server items carry these; a differing value overwrites the cached one.
const char* const SERVER_KEYS[] = {"cid", "created", "tz", "device", "words", "secs", "text", "rev", "pending", "deleted"};

// The highest revision the page's well-formed items carry (0 when none does): a skipped item
// moves no cursor, or a forged revision on it would hide every later item.
long long highest_rev(const Json& items) {
    long long top = 0;
    if (!items.is_array()) return 0;
    for (auto& i : items)
        if (server_item_problem(i).empty() && i.contains("rev") && whole_in(i["rev"], 1, MAX_JSON_INT))
            top = std::max(top, i["rev"].get<long long>());
    return top;
}

}  // namespace

// Lets one upload run at a time. With `wait` it queues for the lock, and the deadline is fixed
// before that: with a timeout of 10 s, 4 s spent queuing leave 6 s for sending. Without `wait` a
// running upload makes it return false at once, and nothing is sent by this call.
bool History::upload_pending(double timeout, bool wait) {
    double end = monotonic() + timeout;
    std::unique_lock<std::timed_mutex> g(upload_lock_, std::defer_lock);
    if (wait) {
        if (!g.try_lock_for(std::chrono::duration<double>(std::max(timeout, 0.01)))) return false;
    } else if (!g.try_lock()) {
        return false;
    }
    return upload(end);
}

// Works in two phases: pending items go up in batches, then deletions go out one by one. `lock_`
// is held only inside the guard callbacks and never during a request, so each callback checks
// again that the cache still belongs to `who`. A refused guard ends the run with true, as there is
// nothing left to do for that sign-in.
bool History::upload(double end) {
    Pair who = deps_.who();
    if (who.first.empty() || who.second.empty()) return true;
    std::size_t batch = BATCH;
    while (monotonic() < end) {
        Json items = Json::array();
        std::vector<std::string> cids;
        bool gone = !deps_.guard(who.first, who.second, [&](AccountView&) {
            std::lock_guard g(lock_);
            if (!open_uid_ || *open_uid_ != who.first) return;
            for (auto& item : cache_) {
                if (cids.size() >= batch) break;
                if (!flag(item, "pending") || flag(item, "deleted") || item.contains("refused")) continue;
                // Marked before the request leaves, because the server may store the item although
                // its answer gets lost. The deletion phase reads this mark to decide whether the
                // server has to be asked.
                item["tried"] = 1;
                Json sent = Json::object();
                for (const char* k : {"cid", "created", "tz", "device", "text", "secs"}) sent[k] = item.value(k, Json());
                items.push_back(std::move(sent));
                cids.push_back(item["cid"].get<std::string>());
            }
        });
        if (gone) return true;
        if (cids.empty()) break;
        double left = std::max(1.0, end - monotonic());
        auto ans = deps_.request(contract::POST, contract::HISTORY, left, who.second, Json{{"items", items}}, {});
        // One bad item makes the server turn down the whole batch. From here on this call sends
        // items singly, so 200 items with one bad among them cost one failed request, then the
        // good ones are stored and only the bad one is marked.
        if (ans && ans->status == contract::BAD_REQUEST && cids.size() > 1) {
            batch = 1;
            continue;
        }
        if (ans && ans->status == contract::BAD_REQUEST) {
            // Not stored, so not sent: it stays pending (a sign-out keeps it) with the server's reason,
            // and is not offered again.
            std::string why = strip_controls(cut(answer_detail(*ans), 100));
            log("the server refused a history item; it stays on this PC only:", why);
            // Exactly one cid is left here: an empty batch broke out of the loop and a larger one
            // was split above. The "refused" mark keeps the item out of the next selection, which
            // is what lets the loop move on to the others.
            gone = !deps_.guard(who.first, who.second, [&](AccountView&) {
                std::lock_guard g(lock_);
                if (!open_uid_ || *open_uid_ != who.first) return;
                for (auto& item : cache_)
                    if (item.value("cid", "") == cids[0]) item["refused"] = why.empty() ? "refused" : why;
                rewrite_locked();
                ++version_;
            });
            if (gone) return true;
            continue;
        }
        if (!ans || ans->status != contract::OK) {
            if (ans)
                log("history upload failed:", ans->status, strip_controls(cut(ans->body, 100)));
            else
                log("history upload failed: no answer");
            // The batch stays pending and is offered again by a later call. The deletions are not
            // tried either after such a failure.
            return false;
        }
        // The cache may have changed during the request, so the sent items are found again by cid.
        // One that was deleted here meanwhile loses its pending mark but keeps "deleted", and the
        // phase below then removes it from the server too.
        gone = !deps_.guard(who.first, who.second, [&](AccountView&) {
            std::lock_guard g(lock_);
            if (!open_uid_ || *open_uid_ != who.first) return;
            for (auto& item : cache_)
                if (std::find(cids.begin(), cids.end(), item.value("cid", "")) != cids.end()) item["pending"] = 0;
            rewrite_locked();
        });
        if (gone) return true;
    }
    // The deletions are copied out so that `lock_` is free during the requests. One made after
    // this point waits for the next upload.
    std::vector<Json> deleted;
    bool gone = !deps_.guard(who.first, who.second, [&](AccountView&) {
        std::lock_guard g(lock_);
        if (!open_uid_ || *open_uid_ != who.first) return;
        for (auto& item : cache_)
            if (flag(item, "deleted")) deleted.push_back(item);
    });
    if (gone) return true;
    for (auto& item : deleted) {
        if (monotonic() >= end) return false;
        std::string cid = item.value("cid", "");
        // An item that is still pending and was never tried cannot be on the server, so it is
        // dropped here without a request. For the others a 404 counts as success, since the item
        // is gone either way.
        if (!flag(item, "pending") || flag(item, "tried")) {
            double left = std::max(1.0, end - monotonic());
            auto ans = deps_.request(contract::DELETE_, std::string(contract::HISTORY_ITEM) + escape_path_part(cid), left, who.second,
                                     std::nullopt, {});
            if (!ans || (ans->status != contract::OK && ans->status != 404)) return false;
        }
        // The entry leaves the cache only once the server no longer has the item. Until then its
        // "deleted" mark makes merge_locked ignore the server's copy; erased earlier, the item
        // could come back with the next pull.
        gone = !deps_.guard(who.first, who.second, [&](AccountView&) {
            std::lock_guard g(lock_);
            if (!open_uid_ || *open_uid_ != who.first) return;
            cache_.erase(std::remove_if(cache_.begin(), cache_.end(),
                                        [&](const Json& i) { return i.value("cid", "") == cid; }),
                         cache_.end());
            rewrite_locked();
            ++version_;
        });
        if (gone) return true;
    }
    return true;
}

// Merges one page into the cache by cid, so merging the same page twice changes nothing the second
// time. The caller holds `lock_` and writes the file when this returns true.
bool History::merge_locked(const Json& items) {
    if (!items.is_array()) return false;
    bool changed = false;
    std::vector<std::string> drop;
    for (auto& s : items) {
        // An item is checked where it comes in: one of the wrong shape would break every reader.
        if (std::string why = server_item_problem(s); !why.empty()) {
            log("history: skipped an item from the server with a bad \"" + why + "\"");
            continue;
        }
        std::string cid = s["cid"].get<std::string>();
        auto it = std::find_if(cache_.begin(), cache_.end(), [&](const Json& i) { return i.value("cid", "") == cid; });
        if (flag(s, "deleted")) {
            if (it != cache_.end()) drop.push_back(cid);
            continue;
        }
        if (it != cache_.end() && flag(*it, "deleted")) continue;  // the deletion made here wins
        // Only known fields are copied, with defaults for missing ones, so a new entry has every
        // key of SERVER_KEYS and nothing else the server may have added.
        Json built = Json::object();
        built["cid"] = cid;
        built["created"] = s.value("created", Json(0));
        built["tz"] = s.value("tz", Json(0));
        built["device"] = s.value("device", Json(""));
        built["words"] = s.value("words", Json(0));
        built["secs"] = s.value("secs", Json());
        built["text"] = s.value("text", Json(""));
        built["rev"] = s.value("rev", Json());
        // An item that arrives from the server is stored there. This also settles an upload whose
        // answer was lost: the local copy stops being pending without being sent again.
        built["pending"] = 0;
        built["deleted"] = 0;
        if (it == cache_.end()) {
            cache_.push_back(std::move(built));
            changed = true;
            continue;
        }
        // Overwrites just the server's keys, so local marks such as "tried" stay on the entry.
        // `changed` is set only by a real difference, which spares a rewrite of the file when the
        // page brings nothing new.
        for (const char* k : SERVER_KEYS) {
            if (!it->contains(k) || (*it)[k] != built[k]) {
                (*it)[k] = built[k];
                changed = true;
            }
        }
    }
    if (!drop.empty()) {
        cache_.erase(std::remove_if(cache_.begin(), cache_.end(),
                                    [&](const Json& i) {
                                        return std::find(drop.begin(), drop.end(), i.value("cid", "")) != drop.end();
                                    }),
                     cache_.end());
        changed = true;
    }
    if (changed) sort_items(cache_);
    return changed;
}

bool History::pull(double timeout, std::optional<Pair> who_opt) { return pull_checked(timeout, who_opt).changed; }

// Fetches pages of up to 500 items, at most 100 per call, each starting at the revision saved in
// the account's prefs. `timeout` applies to each request, not to the whole pull. After a failure
// on a later page `changed` can still be true, because the pages before it are already merged and
// saved.
SyncResult History::pull_checked(double timeout, std::optional<Pair> who_opt) {
    SyncResult result;
    Pair who = who_opt ? *who_opt : deps_.who();
    if (who.first.empty() || who.second.empty()) {
        result.why = "not signed in";
        return result;
    }
    auto fail = [&](const std::string& why) {
        result.ok = false;
        result.why = why;
        log("history pull failed:", why);
        return result;
    };
    for (int page = 0; page < 100; ++page) {
        long long cursor = 0;
        if (!deps_.guard(who.first, who.second, [&](AccountView& acc) {
                auto it = acc.prefs.find("history_rev");
                cursor = (it != acc.prefs.end() && it->is_number_integer()) ? it->get<long long>() : 0;
            })) {
            result.why = "signed out meanwhile";
            return result;
        }
        auto ans = deps_.request(contract::GET, contract::HISTORY, timeout, who.second, std::nullopt,
                                 {{"since", std::to_string(cursor)}, {"limit", "500"}});
        if (!ans) return fail("the server could not be reached");
        if (ans->status != contract::OK) return fail(std::to_string(ans->status) + " " + cut(answer_detail(*ans), 80));
        auto body = ans->json();
        if (!body || !body->is_object()) return fail("the answer was not understood");
        if (!body->contains("items")) return fail("the answer has no items");
        const Json items = (*body)["items"];
        if (!items.is_array()) return fail("the answer's items are not a list");
        // The cursor only moves forward, and never past the items this page brought: a revision
        // beyond them would skip whatever comes later.
        long long next = cursor;
        if (body->contains("rev") && !(*body)["rev"].is_null()) {
            const Json& rev = (*body)["rev"];
            if (!whole_in(rev, 0, MAX_JSON_INT)) return fail("the answer's revision is not a plausible whole number");
            long long r = rev.get<long long>();
            long long top = highest_rev(items);
            if (r > top && r > cursor)
                log("history: the server's revision", r, "is beyond its items; the cursor goes to", std::max(top, cursor));
            // With the cursor at 10 and items up to revision 15, an announced 20 gives 15 and an
            // announced 12 gives 12. A page without a usable item has `top` 0 and leaves the
            // cursor at 10, whatever revision it announces.
            next = std::max(cursor, std::min(r, top > 0 ? std::max(top, cursor) : cursor));
        }
        bool more = body->contains("more") && (*body)["more"].is_boolean() && (*body)["more"].get<bool>();
        // When the page changed the cache, the history file is written before the cursor is saved.
        // Stopping between the two means the page is fetched again, which the merge by cid
        // tolerates; the other order could skip its items.
        bool stored = deps_.guard(who.first, who.second, [&](AccountView& acc) {
            std::lock_guard g(lock_);
            if (open_uid_ && *open_uid_ == who.first) {
                if (merge_locked(items)) result.changed = true;
                if (result.changed) {
                    rewrite_locked();
                    ++version_;
                }
            }
            acc.prefs["history_rev"] = next;
            acc.save_prefs();
        });
        if (!stored) {
            result.why = "signed out meanwhile";
            return result;
        }
        // A server that keeps announcing more without moving the cursor would send the same page
        // again and again, so a cursor that stands still ends the pull.
        if (!more || next <= cursor) break;
    }
    result.ok = true;
    return result;
}

// The flag is set under `wake_lock_` and stays set until the uploader takes it, so a wake that
// comes while an upload is running is not lost.
void History::wake() {
    {
        std::lock_guard g(wake_lock_);
        woken_ = true;
    }
    wake_cv_.notify_all();
}

void History::uploader(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        {
            std::unique_lock g(wake_lock_);
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // Waits for a wake or for 30 s, whichever comes first. It wakes every 200 ms because
            // `stop` is a plain atomic whose change notifies nobody.
            while (!woken_ && !stop.load() && std::chrono::steady_clock::now() < until)
                wake_cv_.wait_for(g, std::chrono::milliseconds(200));
            woken_ = false;
        }
        if (stop.load()) return;
        try {
            // Refused items are not counted as waiting, so they alone cause no traffic. With
            // `wait` false this round is skipped when another thread is already uploading.
            if (deps_.account_ready() && pending_count() > 0) upload_pending(10.0, false);
        } catch (...) {
            log("history uploader:", describe_current_exception());
        }
        // Limits how fast repeated wakes can start uploads, also when each of them fails.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

}  // namespace ambrel
