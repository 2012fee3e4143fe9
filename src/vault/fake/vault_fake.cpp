#include "vault/fake/vault_fake.h"

namespace ambrel {

void FakeVault::enter(std::unique_lock<std::mutex>& g) {
    cv_.wait(g, [&] { return !hang_; });
    if (!fail_.empty()) throw VaultError(fail_);
}

std::optional<std::string> FakeVault::get(const std::string& service, const std::string& key) {
    std::unique_lock<std::mutex> g(lock_);
    enter(g);
    auto it = entries_.find({service, key});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void FakeVault::set(const std::string& service, const std::string& key, const std::string& value) {
    std::unique_lock<std::mutex> g(lock_);
    enter(g);
    entries_[{service, key}] = value;
}

void FakeVault::remove(const std::string& service, const std::string& key) {
    std::unique_lock<std::mutex> g(lock_);
    enter(g);
    entries_.erase({service, key});
}

void FakeVault::fail_with(const std::string& message) {
    std::lock_guard<std::mutex> g(lock_);
    fail_ = message;
}

void FakeVault::hang(bool on) {
    {
        std::lock_guard<std::mutex> g(lock_);
        hang_ = on;
    }
    cv_.notify_all();
}

std::map<std::pair<std::string, std::string>, std::string> FakeVault::entries() const {
    std::lock_guard<std::mutex> g(lock_);
    return entries_;
}

void FakeVault::put(const std::string& service, const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> g(lock_);
    entries_[{service, key}] = value;
}

}  // namespace ambrel
