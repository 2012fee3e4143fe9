// One-shot cancellable timers on one service, with an injectable clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace ambrel {

class Timers {
public:
    using Id = std::uint64_t;  // never 0; a cancelled or fired id never comes back
    virtual ~Timers() = default;
    // Runs `fn` once, `secs` from now, on the service's thread.
    virtual Id after(double secs, std::function<void()> fn) = 0;
    // Forgets a pending timer; one already running is not interrupted.
    virtual void cancel(Id id) = 0;
    // Monotonic seconds on this service's clock.
    virtual double now() const = 0;
};

// Real time: one thread, sleeping until the earliest due timer.
class ThreadTimers final : public Timers {
public:
    ThreadTimers();
    ~ThreadTimers() override;
    ThreadTimers(const ThreadTimers&) = delete;
    ThreadTimers& operator=(const ThreadTimers&) = delete;

    Id after(double secs, std::function<void()> fn) override;
    void cancel(Id id) override;
    double now() const override;

private:
    void run();
    std::mutex lock_;
    std::condition_variable wake_;
    std::map<std::pair<double, Id>, std::function<void()>> due_;
    std::map<Id, double> when_;
    Id next_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

// Test time: nothing moves until advance(); due timers run on the caller's thread, in order.
class FakeTimers final : public Timers {
public:
    Id after(double secs, std::function<void()> fn) override;
    void cancel(Id id) override;
    double now() const override;

    void advance(double secs);
    std::size_t pending() const;

private:
    mutable std::recursive_mutex lock_;
    double t_ = 1000.0;
    std::map<std::pair<double, Id>, std::function<void()>> due_;
    std::map<Id, double> when_;
    Id next_ = 1;
};

double monotonic_now();
double wall_now();

}  // namespace ambrel
