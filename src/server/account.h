// Who is signed in on this PC, and that account's folder. Every write into an account folder goes
// through guard(), which holds the same lock as wipe(): a write that arrives after a sign-out is
// dropped instead of bringing the deleted folder back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "vault/vault.h"

namespace ambrel {

inline constexpr const char* SERVICE = "ambrel";
inline constexpr const char* PREFS_FILE = "prefs.json";
inline constexpr const char* GATE_CONNECTING = "Connecting…";
inline constexpr const char* GATE_SIGNED_OUT = "Sign in first";
inline constexpr int REMOVE_TRIES = 5;
inline constexpr int REMOVE_WAIT_MS = 100;
const std::vector<std::string>& VAULT_KEYS();  // "token", "email", "user_id"
// The vault entry beside them: the server address that issued the token. A token is only ever
// sent there.
inline constexpr const char* SERVER_KEY = "server";

// Saving a new sign-in on this PC failed (a full disk, a vault that refused it): nothing was kept.
struct SaveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using AccountId = std::uint64_t;

// A plain decimal account number ("12"; never "-1", "1e3", "../x" or an empty text). Longer than 18
// digits is refused too, so that the number always fits and always names the same folder.
std::optional<AccountId> parse_account_id(const std::string& text);
// The account number of a server's JSON value: a non-negative whole number, or a text of decimal
// digits. Anything else gives nothing.
std::optional<AccountId> account_id_of(const Json& value);

// Every key of the lists record in its order, the lists copied (see Account::set_prefs).
Json normalise_prefs(const Json& record);

class Account {
  public:
    // `accounts_dir` is ACCOUNTS_DIR; the history's cache is told when a folder opens or is wiped.
    struct History {
        std::function<void(const std::filesystem::path&)> load;
        std::function<void()> clear;
        // Keeps the open account's dictations that never reached the server outside its folder
        // (the wipe deletes the folder); the number kept.
        std::function<std::size_t(AccountId)> keep_unsent;
    };

    Account(Vault& vault, std::filesystem::path accounts_dir);
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    void set_history(History history);

    // Reads the sign-in from the vault once per run; false when the vault failed or did not answer.
    bool load();

    std::string token() const;
    std::string email() const;
    // The server address that issued the current token ("" when not known yet).
    std::string token_server() const;
    // Records `server` as the issuer of `tok` when none is known (a sign-in from before addresses
    // were kept); false when `tok` is not the current token.
    bool bind_server(const std::string& tok, const std::string& server);
    std::optional<AccountId> uid() const;
    bool signed_in() const;
    bool ready() const;
    std::pair<std::optional<AccountId>, std::string> who() const;
    std::string state() const;  // "ready", "connecting", "signed_out"
    std::string gate() const;

    void on_signed_out(std::function<void(bool by_server)> fn);
    void on_ready(std::function<void()> fn);

    std::optional<std::filesystem::path> folder() const;
    std::optional<std::filesystem::path> folder(std::optional<AccountId> u) const;

    // Holds the account lock for its whole life; path() is the folder, or nothing when the write
    // must be dropped (another account, nobody signed in, or a replaced sign-in).
    class Guard {
      public:
        Guard(std::recursive_mutex& lock, std::optional<std::filesystem::path> path)
            : hold_(lock), path_(std::move(path)) {}
        const std::optional<std::filesystem::path>& path() const { return path_; }
        explicit operator bool() const { return path_.has_value(); }

      private:
        std::unique_lock<std::recursive_mutex> hold_;
        std::optional<std::filesystem::path> path_;
    };
    Guard guard(std::optional<AccountId> u, std::optional<std::string> tok = std::nullopt);

    bool save_prefs(std::optional<std::string> tok = std::nullopt);
    bool save_prefs(std::optional<AccountId> u, std::optional<std::string> tok);

    // Takes a login reply from `server`; throws std::invalid_argument (before anything is written)
    // when it lacks `token` or has no plain decimal `user_id`, and SaveError (with nothing kept)
    // when the sign-in could not be saved on this PC.
    void signed_in_as(const Json& reply, const std::string& server = "");
    bool learned_uid(const std::string& tok, const Json& reply);
    void announce_ready();
    // Signs out here. Dictations that never reached the server are kept aside for the next sign-in
    // of the same account, unless `keep_unsent` is false (the account itself was deleted).
    bool wipe(const std::string& reason, std::optional<std::string> tok = std::nullopt,
              bool by_server = false, bool keep_unsent = true);
    // How many dictations the last wipe kept aside.
    std::size_t kept_at_last_wipe() const;

    // The shared lists record; read and change it only under prefs_lock().
    Json& prefs() { return prefs_; }
    std::recursive_mutex& prefs_lock() { return lock_; }

  private:
    void switch_to(AccountId u);
    void set_prefs(const Json& record);
    // Nothing of a sign-in stays in memory: no token, address or account, empty lists.
    void forget_sign_in();
    Json read_prefs(const std::filesystem::path& dir);
    void vault_write(const std::string& key, const std::string& value);
    void remove_folder(const std::filesystem::path& dir);
    void tell_ready();
    void tell_signed_out(bool by_server);

    Vault& vault_;
    std::filesystem::path accounts_dir_;
    mutable std::recursive_mutex lock_;
    std::string token_;
    std::string email_;
    std::optional<AccountId> uid_;
    std::string server_;
    bool loaded_ = false;
    std::size_t last_kept_ = 0;
    Json prefs_;
    History history_;
    std::mutex listeners_lock_;
    std::vector<std::function<void(bool)>> signed_out_listeners_;
    std::vector<std::function<void()>> ready_listeners_;
};

}  // namespace ambrel
