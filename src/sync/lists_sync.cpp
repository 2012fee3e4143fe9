#include "sync/lists_sync.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "server/contract.h"
#include "sync/merge3.h"

namespace ambrel {

double stamp_of(const Json& j) {
    if (!j.is_object()) return 0;
    auto it = j.find("updated");
    return (it != j.end() && it->is_number()) ? it->get<double>() : 0;
}

std::string lists_problem(const Json& answer) {
    if (!answer.is_object()) return "not an object";
    // The server always stamps its copy: an answer without a stamp is not a copy of the lists.
    if (!answer.contains("updated")) return "there is no \"updated\"";
    for (auto& name : MERGED_LISTS()) {
        auto it = answer.find(name);
        if (it == answer.end()) continue;
        if (!it->is_array()) return "\"" + name + "\" is not a list";
        for (auto& e : *it) {
            bool fine = name == "rules" ? (e.is_object() && e.contains("say") && e["say"].is_string() &&
                                           e.contains("write") && e["write"].is_string())
                                        : e.is_string();
            if (!fine) return "an entry of \"" + name + "\" is not well-formed";
        }
    }
    auto u = answer.find("updated");
    if (u != answer.end() && !(u->is_number() && std::isfinite(u->get<double>()) && u->get<double>() >= 0))
        return "\"updated\" is not a number";
    return "";
}

static void default_sleep(double secs, const std::atomic<bool>* stop) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        if (stop && stop->load()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

ListsSync::ListsSync(ListsSyncDeps deps) : deps_(std::move(deps)) {
    if (!deps_.sleep) deps_.sleep = default_sleep;
    if (!deps_.pull_history) deps_.pull_history = [](double, const Pair&) { return false; };
}

void ListsSync::add_listener(std::function<void()> fn) {
    std::lock_guard g(listeners_lock_);
    listeners_.push_back(std::move(fn));
}

void ListsSync::changed_here() {
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard g(listeners_lock_);
        copy = listeners_;
    }
    for (auto& fn : copy) {
        try {
            fn();
        } catch (...) {
            log("prefs listener failed:", describe_current_exception());
        }
    }
}

bool ListsSync::pull_settings(double timeout, std::optional<Pair> who_opt) {
    return pull_lists(timeout, who_opt).changed;
}

SyncResult ListsSync::pull_lists(double timeout, std::optional<Pair> who_opt) {
    SyncResult result;
    Pair who = who_opt ? *who_opt : deps_.who();
    if (who.first.empty() || who.second.empty()) {
        result.why = "not signed in";
        return result;
    }
    auto fail = [&](const std::string& why) {
        result.why = why;
        log("settings pull failed:", why);
        return result;
    };
    {
        std::lock_guard s(sync_lock_);
        auto ans = deps_.request(contract::GET, contract::SETTINGS, timeout, who.second, std::nullopt, {});
        if (!ans) return fail("the server could not be reached");
        if (ans->status != contract::OK) return fail(std::to_string(ans->status) + " " + cut(answer_detail(*ans), 80));
        auto body = ans->json();
        if (!body) return fail("the answer was not understood");
        // A malformed answer is a failure, never an empty list that would wipe the lists here.
        if (std::string why = lists_problem(*body); !why.empty()) return fail("the answer's lists are not well-formed: " + why);
        Json remote = lists_of(*body);
        double ru = stamp_of(*body);
        bool dirty = false;
        bool ran = deps_.guard(who.first, who.second, [&](AccountView& acc) {
            Json local = lists_of(acc.prefs);
            Json base = lists_of(acc.prefs.value("base", Json::object()));
            Json now = local;
            if (std::fabs(ru - stamp_of(acc.prefs)) >= STAMP_EPS) {
                now = !same_lists(local, base) ? merge3(remote, local, base) : remote;
                acc.prefs["base"] = remote;
                acc.prefs["updated"] = ru;
            }
            result.changed = !same_lists(now, local);
            for (auto& name : MERGED_LISTS()) acc.prefs[name] = now[name];
            acc.save_prefs();
            dirty = !same_lists(lists_of(acc.prefs), lists_of(acc.prefs["base"]));
        });
        if (!ran) {
            result.why = "signed out meanwhile";
            return result;
        }
        result.ok = true;
        if (dirty) push(who, timeout);
    }
    if (result.changed) {
        log("settings pulled from the server");
        changed_here();
    }
    return result;
}

bool ListsSync::push_settings(double timeout) { return push_lists(timeout).ok; }

SyncResult ListsSync::push_lists(double timeout) {
    Pair who = deps_.who();
    if (who.first.empty() || who.second.empty()) return SyncResult{false, false, "not signed in"};
    std::lock_guard s(sync_lock_);
    return push(who, timeout);
}

SyncResult ListsSync::push(const Pair& who, double timeout) {
    bool merged_changed = false;
    SyncResult result;
    result.why = "another device kept saving first";
    for (int attempt = 0; attempt < 2; ++attempt) {
        Json sent, body;
        if (!deps_.guard(who.first, who.second, [&](AccountView& acc) {
                sent = lists_of(acc.prefs);
                body = sent;
                body["base"] = stamp_of(acc.prefs);
            })) {
            result.why = "signed out meanwhile";
            break;
        }
        auto ans = deps_.request(contract::PUT, contract::SETTINGS, timeout, who.second, body, {});
        if (!ans) {
            result.why = "the server could not be reached";
            log("settings push failed:", result.why);
            break;
        }
        if (ans->status == contract::OK) {
            // The stamp is what later pulls compare with: without a readable one nothing is confirmed.
            auto j = ans->json();
            if (!j || !j->is_object() || !j->contains("updated") || !lists_problem(*j).empty() ||
                stamp_of(*j) <= 0) {
                result.why = "the server's answer was not understood";
                log("settings push failed:", ans->status, result.why);
                break;
            }
            double upd = stamp_of(*j);
            if (!deps_.guard(who.first, who.second, [&](AccountView& acc) {
                    acc.prefs["updated"] = upd;
                    acc.prefs["base"] = sent;
                    acc.save_prefs();
                })) {
                result.why = "signed out meanwhile";
                break;
            }
            log("settings pushed to the server");
            result.ok = true;
            result.why.clear();
            break;
        }
        if (ans->status == contract::CONFLICT) {
            auto j = ans->json();
            // Without the server's copy there is nothing to merge with: merging with nothing
            // would drop every synced entry here.
            Json current = (j && j->is_object() && j->contains("current")) ? (*j)["current"] : Json();
            if (std::string why = lists_problem(current); !why.empty()) {
                result.why = "the server's lists are not well-formed: " + why;
                log("settings push failed:", ans->status, result.why);
                break;
            }
            if (!deps_.guard(who.first, who.second, [&](AccountView& acc) {
                    Json here = lists_of(acc.prefs);
                    Json merged = merge3(current, here, lists_of(acc.prefs.value("base", Json::object())));
                    if (!same_lists(merged, here)) merged_changed = true;
                    for (auto& name : MERGED_LISTS()) acc.prefs[name] = merged[name];
                    acc.prefs["base"] = lists_of(current);
                    acc.prefs["updated"] = stamp_of(current);
                    acc.save_prefs();
                })) {
                result.why = "signed out meanwhile";
                break;
            }
            log("settings: another device saved first; merged");
            continue;
        }
        result.why = std::to_string(ans->status) + " " + cut(answer_detail(*ans), 80);
        log("settings push failed:", ans->status, answer_detail(*ans));
        break;
    }
    if (merged_changed) changed_here();
    return result;
}

double ListsSync::changes_once(const std::function<void()>& on_history) {
    Pair who = deps_.who();
    if (who.first.empty() || who.second.empty()) return 1;
    long long rev = 0;
    double upd = 0;
    if (!deps_.guard(who.first, who.second, [&](AccountView& acc) {
            auto it = acc.prefs.find("history_rev");
            rev = (it != acc.prefs.end() && it->is_number_integer()) ? it->get<long long>() : 0;
            upd = stamp_of(acc.prefs);
        }))
        return 1;
    auto ans = deps_.request(contract::GET, contract::CHANGES, 35.0, who.second, std::nullopt,
                             {{"rev", std::to_string(rev)}, {"updated", strf("%.6f", upd)},
                              {"wait", std::to_string(CHANGES_WAIT)}});
    if (!ans) return 5;
    if (ans->status != contract::OK) return 30;
    auto j = ans->json();
    if (!j || !j->is_object()) return 30;
    bool changed = j->contains("changed") && (*j)["changed"].is_boolean() && (*j)["changed"].get<bool>();
    if (!changed) return 0;
    if (deps_.who() != who) return 0;
    long long srev = (j->contains("rev") && (*j)["rev"].is_number_integer()) ? (*j)["rev"].get<long long>() : 0;
    if (srev > rev && deps_.pull_history(10.0, who) && on_history) on_history();
    if (std::fabs(stamp_of(*j) - upd) > STAMP_EPS) pull_settings(8.0, who);
    double wait = 0;
    deps_.guard(who.first, who.second, [&](AccountView& acc) {
        auto it = acc.prefs.find("history_rev");
        long long now_rev = (it != acc.prefs.end() && it->is_number_integer()) ? it->get<long long>() : 0;
        if (now_rev == rev && stamp_of(acc.prefs) == upd) wait = 5;  // nothing was taken: no tight loop
    });
    return wait;
}

void ListsSync::watch_changes(const std::function<void()>& on_history, const std::atomic<bool>* stop) {
    while (!(stop && stop->load())) {
        double wait;
        try {
            wait = changes_once(on_history);
        } catch (...) {
            log("changes:", describe_current_exception());
            wait = 5;
        }
        if (wait > 0) deps_.sleep(wait, stop);
    }
}

}  // namespace ambrel
