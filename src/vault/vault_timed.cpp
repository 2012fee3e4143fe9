// A time limit around any vault: each call runs on its own thread and is waited for at most
// the limit, so a secret store that never answers cannot hang the caller.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "vault/vault.h"

namespace ambrel {
namespace {

struct Call {
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<std::string> value;
    std::exception_ptr error;
};

class TimedVault final : public Vault {
public:
    TimedVault(std::shared_ptr<Vault> inner, int limit_ms) : inner_(std::move(inner)), limit_ms_(limit_ms) {}

    bool available() const override { return inner_->available(); }

    std::optional<std::string> get(const std::string& service, const std::string& key) override {
        return run([=](Vault& v) { return v.get(service, key); });
    }
    void set(const std::string& service, const std::string& key, const std::string& value) override {
        run([=](Vault& v) {
            v.set(service, key, value);
            return std::optional<std::string>();
        });
    }
    void remove(const std::string& service, const std::string& key) override {
        run([=](Vault& v) {
            v.remove(service, key);
            return std::optional<std::string>();
        });
    }

private:
    std::optional<std::string> run(std::function<std::optional<std::string>(Vault&)> fn) {
        if (*stuck_ > 0) throw VaultError("the vault did not answer (an earlier call is still waiting)", true);
        auto call = std::make_shared<Call>();
        auto inner = inner_;
        auto stuck = stuck_;
        std::thread([call, inner, stuck, fn = std::move(fn)] {
            std::optional<std::string> value;
            std::exception_ptr error;
            try {
                value = fn(*inner);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> g(call->lock);
            call->value = std::move(value);
            call->error = error;
            call->done = true;
            call->done_cv.notify_all();
        }).detach();
        std::unique_lock<std::mutex> g(call->lock);
        if (!call->done_cv.wait_for(g, std::chrono::milliseconds(limit_ms_), [&] { return call->done; })) {
            // Count the stuck call until it returns, so callers do not pile up threads behind it.
            ++*stuck_;
            std::thread([call, stuck] {
                std::unique_lock<std::mutex> w(call->lock);
                call->done_cv.wait(w, [&] { return call->done; });
                --*stuck;
            }).detach();
            throw VaultError(strf("the vault did not answer in %.1f s", limit_ms_ / 1000.0), true);
        }
        if (call->error) std::rethrow_exception(call->error);
        return std::move(call->value);
    }

    std::shared_ptr<Vault> inner_;
    int limit_ms_;
    std::shared_ptr<std::atomic<int>> stuck_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace

std::unique_ptr<Vault> with_time_limit(std::shared_ptr<Vault> inner, int limit_ms) {
    return std::make_unique<TimedVault>(std::move(inner), limit_ms);
}

}  // namespace ambrel
