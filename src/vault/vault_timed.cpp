// A time limit around any vault: each call is handed to the vault's own worker thread and waited
// for at most the limit, so a secret store that never answers cannot hang the caller. One worker
// serves every call: no thread is made or ended per call (a thread ending while another unwinds
// an exception has deadlocked the loader of some runtimes), and a stuck call holds up only itself.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "vault/vault.h"

namespace ambrel {
namespace {

struct Call {
    std::function<std::optional<std::string>(Vault&)> fn;
    bool done = false;
    std::optional<std::string> value;
    std::exception_ptr error;
};

// The worker's side, kept alive by the worker itself: a store that never answers may outlive the vault.
struct Worker {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Call>> queue;
    bool quit = false;
    int stuck = 0;  // calls given up on that have not returned yet
};

void serve(std::shared_ptr<Worker> w, std::shared_ptr<Vault> inner) {
    for (;;) {
        std::shared_ptr<Call> call;
        {
            std::unique_lock<std::mutex> g(w->lock);
            w->cv.wait(g, [&] { return w->quit || !w->queue.empty(); });
            if (w->queue.empty()) return;
            call = w->queue.front();
            w->queue.pop_front();
        }
        std::optional<std::string> value;
        std::exception_ptr error;
        try {
            value = call->fn(*inner);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> g(w->lock);
        call->value = std::move(value);
        call->error = error;
        call->done = true;
        w->cv.notify_all();
    }
}

class TimedVault final : public Vault {
  public:
    TimedVault(std::shared_ptr<Vault> inner, int limit_ms) : inner_(std::move(inner)), limit_ms_(limit_ms) {
        std::thread(serve, worker_, inner_).detach();
    }
    ~TimedVault() override {
        std::lock_guard<std::mutex> g(worker_->lock);
        worker_->quit = true;
        worker_->cv.notify_all();
    }
    TimedVault(const TimedVault&) = delete;
    TimedVault& operator=(const TimedVault&) = delete;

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
        auto call = std::make_shared<Call>();
        call->fn = std::move(fn);
        std::unique_lock<std::mutex> g(worker_->lock);
        // Until a call given up on returns, the worker is busy with it: others fail at once
        // instead of waiting behind it.
        if (worker_->stuck > 0)
            throw VaultError("the vault did not answer (an earlier call is still waiting)", true);
        worker_->queue.push_back(call);
        worker_->cv.notify_all();
        if (!worker_->cv.wait_for(g, std::chrono::milliseconds(limit_ms_), [&] { return call->done; })) {
            bool running = true;
            for (auto it = worker_->queue.begin(); it != worker_->queue.end(); ++it)
                if (*it == call) {
                    worker_->queue.erase(it);  // never started: nothing to wait for
                    running = false;
                    break;
                }
            if (running) {
                ++worker_->stuck;
                std::thread([w = worker_, call] {
                    std::unique_lock<std::mutex> lg(w->lock);
                    w->cv.wait(lg, [&] { return call->done; });
                    --w->stuck;
                }).detach();
            }
            throw VaultError(strf("the vault did not answer in %.1f s", limit_ms_ / 1000.0), true);
        }
        if (call->error) std::rethrow_exception(call->error);
        return std::move(call->value);
    }

    std::shared_ptr<Vault> inner_;
    int limit_ms_;
    std::shared_ptr<Worker> worker_ = std::make_shared<Worker>();
};

}  // namespace

std::unique_ptr<Vault> with_time_limit(std::shared_ptr<Vault> inner, int limit_ms) {
    return std::make_unique<TimedVault>(std::move(inner), limit_ms);
}

}  // namespace ambrel
