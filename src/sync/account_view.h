// The seam to the account store: work for one sign-in runs only inside its guard.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace ambrel {

using Pair = std::pair<std::string, std::string>;  // (account number, token)

// What the guard hands its body: the account's folder and its lists record, with the lock held.
struct AccountView {
    std::filesystem::path folder;
    Json& prefs;
    std::function<void()> save_prefs;  // writes prefs.json of this account
};

// Runs `body` when (uid, tok) is still the signed-in pair; false when it is not.
using GuardFn = std::function<bool(const std::string& uid, const std::string& tok,
                                   const std::function<void(AccountView&)>& body)>;
using WhoFn = std::function<Pair()>;

// One HTTP answer, as the sync code needs it.
struct Answer {
    int status = 0;
    std::string body;
    std::string content_type;
    // The body as JSON, or nothing when it is not JSON.
    std::optional<Json> json() const;
};
using Query = std::vector<std::pair<std::string, std::string>>;
// A request with the given token; nothing when no answer came.
using RequestFn = std::function<std::optional<Answer>(const std::string& method, const std::string& path,
                                                      double timeout, const std::string& tok,
                                                      const std::optional<Json>& body, const Query& query)>;
// The sentence of an error answer ("server said 502" when it has none).
std::string answer_detail(const Answer& a);

}  // namespace ambrel
