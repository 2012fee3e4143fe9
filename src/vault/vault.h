// The credential vault: a secret text per (service, key), kept by the desktop's secret store.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ambrel {

// Any failure of the vault; `timed_out` when it did not answer within its time limit.
class VaultError : public std::runtime_error {
public:
    explicit VaultError(const std::string& what, bool timed_out = false)
        : std::runtime_error(what), timed_out_(timed_out) {}
    bool timed_out() const { return timed_out_; }

private:
    bool timed_out_;
};

class Vault {
public:
    Vault() = default;
    virtual ~Vault() = default;
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    // False when there is no secret store to talk to at all.
    virtual bool available() const = 0;
    // The stored text, nothing when there is no entry. Throws VaultError.
    virtual std::optional<std::string> get(const std::string& service, const std::string& key) = 0;
    // Throws VaultError.
    virtual void set(const std::string& service, const std::string& key, const std::string& value) = 0;
    // Deleting a missing entry is not an error. Throws VaultError.
    virtual void remove(const std::string& service, const std::string& key) = 0;
};

// Every call of `inner` bounded by `limit_ms`: a call that does not return in time throws
// VaultError("the vault did not answer in ...", timed_out = true) and is left to finish on its
// own; while such a call is still stuck, further calls fail at once the same way.
std::unique_ptr<Vault> with_time_limit(std::shared_ptr<Vault> inner, int limit_ms);

inline constexpr int VAULT_LIMIT_MS = 5000;

// This desktop's secret store (Secret Service over D-Bus), time-limited.
std::unique_ptr<Vault> make_system_vault(int limit_ms = VAULT_LIMIT_MS);

}  // namespace ambrel
