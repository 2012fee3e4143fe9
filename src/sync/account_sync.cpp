#include "sync/account_sync.h"

#include <cstdint>
#include <cstdio>

namespace ambrel {

namespace fs = std::filesystem;

namespace {

// A short, stable mark of a server address for a file name (FNV-1a, 64 bits, in hex).
std::string address_mark(const std::string& address) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : address) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

}  // namespace

AccountSync::AccountSync(Vault& vault, Settings& settings, const fs::path& accounts_dir, CloudHooks hooks) {
    account_ = std::make_unique<Account>(vault, accounts_dir);
    trust_ = std::make_unique<NetTrust>();
    WhoFn who_fn = [this] { return who(); };
    history_ = std::make_unique<History>(
        HistoryDeps{guard(), who_fn, request(), [this] { return account_->ready(); }, {}, {}, {},
                    accounts_dir.parent_path() / UNSENT_DIR, [this](const std::string& uid) {
                        // The server that issued the sign-in; a sign-in from before that was kept
                        // belongs to the address in use.
                        std::string server = account_->token_server();
                        if (server.empty() && cloud_) server = cloud_->server();
                        return uid + "@" + address_mark(server);
                    }});
    account_->set_history(Account::History{
        [this](const fs::path& folder) { history_->load(folder.filename().string(), folder); },
        [this] { history_->clear(); },
        [this](AccountId u) { return history_->keep_unsent(std::to_string(u)); }});
    lists_ = std::make_unique<ListsSync>(ListsSyncDeps{
        guard(), who_fn, request(), [this](double t, const Pair& p) { return history_->pull(t, p); }, {}});
    hooks.pull_settings = [this] { lists_->pull_settings(); };
    hooks.pull_history = [this] { history_->pull(); };
    hooks.upload_pending = [this](double t) { history_->upload_pending(t, true); };
    cloud_ = std::make_unique<Cloud>(*account_, settings, *trust_, hooks);
}

Pair AccountSync::who() const {
    auto [uid, tok] = account_->who();
    return {uid ? std::to_string(*uid) : std::string(), tok};
}

GuardFn AccountSync::guard() {
    return [this](const std::string& u, const std::string& tok, const std::function<void(AccountView&)>& body) {
        auto id = parse_account_id(u);
        if (!id) return false;
        auto g = account_->guard(id, tok);
        if (!g) return false;
        AccountView view{*g.path(), account_->prefs(), [this, id, tok] { account_->save_prefs(id, tok); }};
        body(view);
        return true;
    };
}

RequestFn AccountSync::request() {
    return [this](const std::string& method, const std::string& path, double timeout, const std::string& tok,
                  const std::optional<Json>& body, const Query& query) -> std::optional<Answer> {
        RequestArgs a;
        a.json = body;
        a.query = query;
        auto ans = cloud_->request(method, path, timeout, tok, a);
        if (!ans) return std::nullopt;
        return Answer{ans->status, ans->body, ans->content_type};
    };
}

}  // namespace ambrel
