#include "server/account.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/files.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace ambrel {

const std::vector<std::string>& VAULT_KEYS() {
    static const std::vector<std::string> k = {"token", "email", "user_id"};
    return k;
}

namespace {

const char* const LISTS[] = {"dictionary", "rules", "instructions"};
constexpr const char* OLD_SIGNIN_KEY = "signin";  // written by nothing here; a wipe still clears it

Json list_of(const Json& record, const char* name) {
    Json out = Json::array();
    if (!record.is_object()) return out;
    auto it = record.find(name);
    if (it == record.end() || !it->is_array()) return out;
    bool rules = std::string(name) == "rules";
    for (auto& item : *it)
        if (rules ? item.is_object() : item.is_string()) out.push_back(item);
    return out;
}

// Deletes the account's entries; one that cannot be deleted does not keep the others.
void remove_each(Vault& vault, const std::vector<std::string>& keys) {
    for (auto& key : keys) {
        try {
            vault.remove(SERVICE, key);
        } catch (...) {
        }
    }
}

}  // namespace

std::optional<AccountId> parse_account_id(const std::string& text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    AccountId n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<AccountId>(c - '0');
    }
    return n;
}

std::optional<AccountId> account_id_of(const Json& value) {
    if (value.is_number_unsigned()) return parse_account_id(std::to_string(value.get<std::uint64_t>()));
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n < 0) return std::nullopt;
        return parse_account_id(std::to_string(n));
    }
    if (value.is_string()) return parse_account_id(value.get<std::string>());
    return std::nullopt;
}

Json normalise_prefs(const Json& record) {
    Json out = Json::object();
    for (auto* name : LISTS) out[name] = list_of(record, name);
    double updated = 0;
    if (record.is_object() && record.contains("updated") && record["updated"].is_number())
        updated = record["updated"].get<double>();
    out["updated"] = updated;
    Json base = Json::object();
    const Json empty = Json::object();
    const Json& b =
        record.is_object() && record.contains("base") && record["base"].is_object() ? record["base"] : empty;
    for (auto* name : LISTS) base[name] = list_of(b, name);
    out["base"] = base;
    std::int64_t rev = 0;
    if (record.is_object() && record.contains("history_rev") && record["history_rev"].is_number_integer())
        rev = record["history_rev"].get<std::int64_t>();
    out["history_rev"] = rev;
    return out;
}

Account::Account(Vault& vault, fs::path accounts_dir)
    : vault_(vault), accounts_dir_(std::move(accounts_dir)), prefs_(normalise_prefs(Json::object())) {}

void Account::set_history(History history) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    history_ = std::move(history);
}

bool Account::load() {
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (loaded_) return true;
        std::string values[4];
        try {
            for (int i = 0; i < 3; ++i) values[i] = trim(vault_.get(SERVICE, VAULT_KEYS()[i]).value_or(""));
            values[3] = trim(vault_.get(SERVICE, SERVER_KEY).value_or(""));
        } catch (const std::exception& e) {
            log("vault read failed:", cut(e.what(), 80));
            return false;
        }
        token_ = values[0];
        email_ = values[1];
        server_ = token_.empty() ? std::string() : values[3];
        uid_ = token_.empty() ? std::nullopt : parse_account_id(values[2]);
        loaded_ = true;
        if (uid_) switch_to(*uid_);
    }
    if (ready()) tell_ready();
    return true;
}

std::string Account::token() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return token_;
}

std::string Account::email() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return email_;
}

std::string Account::token_server() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return server_;
}

bool Account::bind_server(const std::string& tok, const std::string& server) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (tok.empty() || tok != token_) return false;
    if (server_.empty()) {
        server_ = server;
        vault_write(SERVER_KEY, server);
    }
    return true;
}

std::size_t Account::kept_at_last_wipe() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return last_kept_;
}

std::optional<AccountId> Account::uid() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return uid_;
}

bool Account::signed_in() const {
    return !token().empty();
}

bool Account::ready() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return !token_.empty() && uid_.has_value();
}

std::pair<std::optional<AccountId>, std::string> Account::who() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return {uid_, token_};
}

std::string Account::state() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!loaded_) return "connecting";
    if (token_.empty()) return "signed_out";
    return uid_ ? "ready" : "connecting";
}

std::string Account::gate() const {
    std::string s = state();
    if (s == "ready") return "";
    return s == "connecting" ? GATE_CONNECTING : GATE_SIGNED_OUT;
}

void Account::on_signed_out(std::function<void(bool)> fn) {
    std::lock_guard<std::mutex> g(listeners_lock_);
    signed_out_listeners_.push_back(std::move(fn));
}

void Account::on_ready(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(listeners_lock_);
    ready_listeners_.push_back(std::move(fn));
}

std::optional<fs::path> Account::folder() const {
    return folder(uid());
}

std::optional<fs::path> Account::folder(std::optional<AccountId> u) const {
    if (!u) return std::nullopt;
    return accounts_dir_ / std::to_string(*u);
}

Account::Guard Account::guard(std::optional<AccountId> u, std::optional<std::string> tok) {
    Guard g(lock_, std::nullopt);
    if (!u || u != uid_ || token_.empty() || (tok && *tok != token_)) return g;
    fs::path dir = *folder(u);
    std::string why;
    if (!make_private_dir(dir, &why)) {  // a folder that vanished meanwhile comes back
        log("could not create the account folder:", cut(why, 120));
        return g;
    }
    return Guard(lock_, dir);
}

bool Account::save_prefs(std::optional<std::string> tok) {
    return save_prefs(uid(), std::move(tok));
}

bool Account::save_prefs(std::optional<AccountId> u, std::optional<std::string> tok) {
    Guard g = guard(u, std::move(tok));
    if (!g) return false;
    try {
        write_file_atomic(*g.path() / PREFS_FILE, dump_settings_json(prefs_) + "\n");
    } catch (const std::exception& e) {
        log("prefs save failed:", describe_exception(e));
        return false;
    }
    return true;
}

Json Account::read_prefs(const fs::path& dir) {
    fs::path file = dir / PREFS_FILE;
    remove_stale_tmp(file);
    std::error_code ec;
    if (!fs::exists(file, ec)) return Json::object();
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string why;
    auto j = try_read_json(text, &why);
    if (!j) {
        // Keep what could not be read beside it; the next pull from the server fills the lists.
        keep_bad_copy(file);
        log("prefs.json unreadable (" + cut(why, 80) + "), kept as prefs.json.bad; starting with empty lists");
        return Json::object();
    }
    return j->is_object() ? *j : Json::object();
}

void Account::set_prefs(const Json& record) {
    Json fresh = normalise_prefs(record);
    prefs_.clear();
    for (auto& [k, v] : fresh.items()) prefs_[k] = v;
}

void Account::switch_to(AccountId u) {
    fs::path dir = *folder(u);
    std::string why;
    make_private_dir(accounts_dir_);
    if (!make_private_dir(dir, &why)) log("could not create the account folder:", cut(why, 120));
    set_prefs(read_prefs(dir));
    if (history_.load) {
        try {
            history_.load(dir);
        } catch (const std::exception& e) {
            log("history load failed:", describe_exception(e));
        }
    }
}

void Account::vault_write(const std::string& key, const std::string& value) {
    try {
        vault_.set(SERVICE, key, value);
    } catch (const std::exception& e) {
        log("vault write " + key + " failed:", cut(e.what(), 80));
    }
}

void Account::signed_in_as(const Json& reply, const std::string& server) {
    if (!reply.is_object()) throw std::invalid_argument("the answer is not an object");
    auto t = reply.find("token");
    if (t == reply.end() || !t->is_string() || trim(t->get<std::string>()).empty())
        throw std::invalid_argument("the answer has no token");
    auto u = reply.find("user_id");
    if (u == reply.end()) throw std::invalid_argument("the answer has no user_id");
    std::optional<AccountId> id = account_id_of(*u);
    if (!id) throw std::invalid_argument("the account number is not a plain decimal number");
    std::string tok = trim(t->get<std::string>());
    std::string mail;
    if (auto e = reply.find("email"); e != reply.end() && e->is_string()) mail = trim(e->get<std::string>());
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // A sign-in whose folder cannot be written (a full disk) is no sign-in: nothing stays
        // behind, and the reason is told.
        auto undo = [&](const std::string& why) {
            remove_each(vault_, VAULT_KEYS());
            remove_each(vault_, {SERVER_KEY});
            forget_sign_in();
            if (history_.clear) history_.clear();
            throw SaveError(why);
        };
        vault_write("token", tok);
        vault_write("email", mail);
        vault_write("user_id", std::to_string(*id));
        vault_write(SERVER_KEY, server);
        token_ = tok;
        email_ = mail;
        server_ = server;
        uid_ = id;
        loaded_ = true;
        std::string why;
        if (!make_private_dir(accounts_dir_, &why) || !make_private_dir(*folder(id), &why))
            undo("the account folder could not be made: " + cut(why, 80));
        switch_to(*id);
        try {
            write_file_atomic(*folder(id) / PREFS_FILE, dump_settings_json(prefs_) + "\n");
        } catch (const std::exception& e) {
            undo(cut(e.what(), 120));
        }
    }
    log("signed in as " + mail + " (account " + std::to_string(*id) + ")");
}

bool Account::learned_uid(const std::string& tok, const Json& reply) {
    AccountId id;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (tok != token_ || token_.empty() || uid_) return false;
        if (!reply.is_object() || !reply.contains("user_id")) return false;
        std::optional<AccountId> got = account_id_of(reply["user_id"]);
        if (!got) {
            log("account number refused: not a plain decimal number");
            return false;
        }
        id = *got;
        vault_write("user_id", std::to_string(id));
        uid_ = id;
        if (auto e = reply.find("email");
            e != reply.end() && e->is_string() && !trim(e->get<std::string>()).empty()) {
            email_ = trim(e->get<std::string>());
            vault_write("email", email_);
        }
        switch_to(id);
    }
    log("this sign-in belongs to account " + std::to_string(id));
    return true;
}

void Account::announce_ready() {
    if (ready()) tell_ready();
}

void Account::forget_sign_in() {
    token_.clear();
    email_.clear();
    server_.clear();
    uid_.reset();
    loaded_ = true;
    set_prefs(Json::object());
}

bool Account::wipe(const std::string& reason, std::optional<std::string> tok, bool by_server, bool keep_unsent) {
    std::size_t kept = 0;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (tok && *tok != token_) return false;
        if (token_.empty() && !uid_ && loaded_) return false;
        std::optional<AccountId> old = uid_;
        remove_each(vault_, VAULT_KEYS());
        remove_each(vault_, {OLD_SIGNIN_KEY, SERVER_KEY});
        // Dictations that never reached the server are not deleted with the folder.
        if (old && keep_unsent && history_.keep_unsent) {
            try {
                kept = history_.keep_unsent(*old);
            } catch (const std::exception& e) {
                log("keeping the unsent dictations failed:", describe_exception(e));
            }
        }
        last_kept_ = kept;
        forget_sign_in();
        if (history_.clear) {
            try {
                history_.clear();
            } catch (const std::exception& e) {
                log("history clear failed:", describe_exception(e));
            }
        }
        if (old) remove_folder(*folder(old));
    }
    log(by_server ? "signed out by the server: " + reason : "signed out: " + reason);
    if (kept > 0)
        log("kept", kept, "dictation(s) that never reached the server; they go up when this account signs in again");
    tell_signed_out(by_server);
    return true;
}

void Account::remove_folder(const fs::path& dir) {
    for (int attempt = 1; attempt <= REMOVE_TRIES; ++attempt) {
        std::error_code ec;
        if (!fs::exists(dir, ec)) return;
        fs::remove_all(dir, ec);
        if (!ec) return;
        if (attempt == REMOVE_TRIES) {
            log("could not delete the account folder:", cut(ec.message(), 120));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(REMOVE_WAIT_MS));
    }
}

void Account::tell_ready() {
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard<std::mutex> g(listeners_lock_);
        copy = ready_listeners_;
    }
    for (auto& fn : copy) {
        try {
            fn();
        } catch (const std::exception& e) {
            log("account listener failed:", describe_exception(e));
        } catch (...) {
            log("account listener failed:", describe_current_exception());
        }
    }
}

void Account::tell_signed_out(bool by_server) {
    std::vector<std::function<void(bool)>> copy;
    {
        std::lock_guard<std::mutex> g(listeners_lock_);
        copy = signed_out_listeners_;
    }
    for (auto& fn : copy) {
        try {
            fn(by_server);
        } catch (const std::exception& e) {
            log("account listener failed:", describe_exception(e));
        } catch (...) {
            log("account listener failed:", describe_current_exception());
        }
    }
}

}  // namespace ambrel
