// Builds without a secret store backend (the Windows one comes with that platform): a vault that
// says so on every call, so the sign-in still works in memory for the run.
#include "vault/vault.h"

namespace ambrel {
namespace {

class NoVault final : public Vault {
public:
    bool available() const override { return false; }
    std::optional<std::string> get(const std::string&, const std::string&) override { throw VaultError(WHY); }
    void set(const std::string&, const std::string&, const std::string&) override { throw VaultError(WHY); }
    void remove(const std::string&, const std::string&) override { throw VaultError(WHY); }

private:
    static constexpr const char* WHY = "no secret store in this build";
};

}  // namespace

std::unique_ptr<Vault> make_system_vault(int limit_ms) { return with_time_limit(std::make_shared<NoVault>(), limit_ms); }

}  // namespace ambrel
