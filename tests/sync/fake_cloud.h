// An in-process server for the lists and the history, and an account store holding one sign-in.
#pragma once

#include <map>
#include <mutex>

#include "support/tempdir.h"
#include "sync/account_view.h"
#include "sync/history.h"

namespace ambrel::test {

// Speaks /v1/settings, /v1/changes and /v1/history like the real server, for one account.
struct FakeCloud {
    std::mutex lock;
    Json lists = Json{{"dictionary", Json::array()}, {"rules", Json::array()}, {"instructions", Json::array()}};
    double updated = 0;
    std::vector<Json> items;  // server history items
    // The last revision given out. Each posted item and each deletion takes the next number, and a
    // client asks for what lies above the number it reached.
    long long rev = 0;
    std::vector<std::string> calls;  // "METHOD path"
    // Runs before the normal handling and can replace it. Returning nullopt lets the request go
    // on, an Answer with a negative status makes the request fail as if no reply came, and another
    // Answer is sent as it is. It is called with lock held, so it must not call request() itself.
    std::function<std::optional<Answer>(const std::string& method, const std::string& path, const Json& body)> hook;
    // The most items one history GET returns; a test can lower it to force several pages.
    std::size_t page = 500;

    static Answer json_answer(int status, const Json& j) { return Answer{status, j.dump(), "application/json"}; }

    std::optional<Answer> request(const std::string& method, const std::string& path, double, const std::string&,
                                  const std::optional<Json>& body, const Query& query) {
        std::lock_guard g(lock);
        // Recorded before the hook runs, so a request that the hook refuses or drops still shows
        // up here.
        calls.push_back(method + " " + path);
        if (hook) {
            if (auto a = hook(method, path, body ? *body : Json())) {
                if (a->status < 0) return std::nullopt;  // "no answer"
                return a;
            }
        }
        auto q = [&](const std::string& k) {
            for (auto& [key, v] : query)
                if (key == k) return v;
            return std::string();
        };
        if (path == "/v1/settings" && method == "GET") {
            Json j = lists;
            j["updated"] = updated;
            return json_answer(200, j);
        }
        if (path == "/v1/settings" && method == "PUT") {
            // The client names the version its edit started from. With updated at 1.0, a base of 0
            // gives 409 and the current lists, so the client can merge; a base of 1.0 is accepted
            // and moves updated to 2.0. The small tolerance absorbs rounding of the doubles in
            // JSON.
            if (std::abs((*body)["base"].get<double>() - updated) >= 0.001) {
                Json cur = lists;
                cur["updated"] = updated;
                return json_answer(409, Json{{"current", cur}});
            }
            for (auto& n : {"dictionary", "rules", "instructions"}) lists[n] = (*body)[n];
            updated += 1.0;
            return json_answer(200, Json{{"updated", updated}});
        }
        if (path == "/v1/history" && method == "POST") {
            for (auto& it : (*body)["items"]) {
                Json s = it;
                s["words"] = count_words(s.value("text", ""));
                s["rev"] = ++rev;
                s["deleted"] = false;
                bool found = false;
                // A cid already stored is not added again, so a repeated upload leaves one copy
                // with its first revision.
                for (auto& e : items)
                    if (e["cid"] == s["cid"]) found = true;
                if (!found) items.push_back(s);
            }
            return Answer{200, "{}", "application/json"};
        }
        if (path == "/v1/history" && method == "GET") {
            long long since = std::stoll(q("since"));
            Json out = Json::array();
            long long reached = since;
            bool more = false;
            // A deletion raises an item's revision in place, so the stored order is not the
            // revision order. Paging needs the latter, or a client would move past items it never
            // got.
            std::vector<Json> sorted = items;
            std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a["rev"] < b["rev"]; });
            for (auto& e : sorted) {
                if (e["rev"].get<long long>() <= since) continue;
                if (out.size() >= page) {
                    more = true;
                    break;
                }
                out.push_back(e);
                // The client passes this back as since. With page 2 and revisions 1, 2 and 3, the
                // first GET gives 1 and 2 with rev 2 and more set; the next, since 2, gives 3.
                reached = e["rev"].get<long long>();
            }
            return json_answer(200, Json{{"items", out}, {"rev", reached}, {"more", more}});
        }
        if (path.rfind("/v1/history/", 0) == 0 && method == "DELETE") {
            // The prefix "/v1/history/" is 12 characters long; the rest is the cid.
            std::string cid = path.substr(12);
            for (auto& e : items)
                if (e["cid"] == cid) {
                    // The item stays as a marker with a new revision, so clients that already
                    // pulled it learn of the deletion.
                    e["deleted"] = true;
                    e["rev"] = ++rev;
                    return Answer{200, "{}", "application/json"};
                }
            return Answer{404, R"({"detail":"not found"})", "application/json"};
        }
        return Answer{404, "{}", "application/json"};
    }
    // The function points back to this object, which must outlive its users.
    RequestFn fn() {
        return [this](const std::string& m, const std::string& p, double t, const std::string& tok,
                      const std::optional<Json>& b, const Query& q) { return request(m, p, t, tok, b, q); };
    }
};

// One signed-in account with a folder and a lists record.
struct FakeAccount {
    TempDir dir;
    // Recursive, because a body run by guard() holds it and may call who() or guard() again on the
    // same thread.
    std::recursive_mutex lock;
    Pair signed_in{"7", "tok"};
    Json prefs = Json{{"dictionary", Json::array()}, {"rules", Json::array()}, {"instructions", Json::array()},
                      {"updated", 0}, {"base", Json{{"dictionary", Json::array()}, {"rules", Json::array()},
                                                     {"instructions", Json::array()}}}};
    int saves = 0;

    // Runs the body only if the given user and token are still the signed-in pair, and holds the
    // lock throughout so the sign-in cannot change halfway. Otherwise it returns false and touches
    // nothing. The view's save callback only counts in saves.
    GuardFn guard() {
        return [this](const std::string& u, const std::string& t, const std::function<void(AccountView&)>& body) {
            std::lock_guard g(lock);
            if (Pair{u, t} != signed_in) return false;
            AccountView view{dir.path(), prefs, [this] { ++saves; }};
            body(view);
            return true;
        };
    }
    WhoFn who() {
        return [this] {
            std::lock_guard g(lock);
            return signed_in;
        };
    }
};

}  // namespace ambrel::test
