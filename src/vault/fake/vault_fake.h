// An in-memory vault for tests: records what is stored, can fail or stop answering on demand.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

#include "vault/vault.h"

namespace ambrel {

class FakeVault final : public Vault {
public:
    bool available() const override { return true; }
    std::optional<std::string> get(const std::string& service, const std::string& key) override;
    void set(const std::string& service, const std::string& key, const std::string& value) override;
    void remove(const std::string& service, const std::string& key) override;

    // Every later call throws VaultError(message) while set (empty: works again).
    void fail_with(const std::string& message);
    // Every later call blocks until `hang(false)` (a store that does not answer).
    void hang(bool on);

    std::map<std::pair<std::string, std::string>, std::string> entries() const;
    void put(const std::string& service, const std::string& key, const std::string& value);

private:
    void enter(std::unique_lock<std::mutex>& g);

    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::string fail_;
    bool hang_ = false;
};

}  // namespace ambrel
