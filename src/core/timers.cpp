#include "core/timers.h"

#include <chrono>

#include "core/log.h"
#include "core/text.h"

namespace ambrel {

double monotonic_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

static void run_safely(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        log("timer failed:", describe_current_exception());
    }
}

ThreadTimers::ThreadTimers() : thread_([this] { run(); }) {}

ThreadTimers::~ThreadTimers() {
    {
        std::lock_guard g(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

Timers::Id ThreadTimers::after(double secs, std::function<void()> fn) {
    std::lock_guard g(lock_);
    Id id = next_++;
    double at = monotonic_now() + secs;
    due_.emplace(std::make_pair(at, id), std::move(fn));
    when_[id] = at;
    wake_.notify_all();
    return id;
}

void ThreadTimers::cancel(Id id) {
    std::lock_guard g(lock_);
    auto it = when_.find(id);
    if (it == when_.end()) return;
    due_.erase({it->second, id});
    when_.erase(it);
}

double ThreadTimers::now() const { return monotonic_now(); }

void ThreadTimers::run() {
    std::unique_lock g(lock_);
    while (!stopping_) {
        if (due_.empty()) {
            wake_.wait(g);
            continue;
        }
        auto first = due_.begin();
        double wait = first->first.first - monotonic_now();
        if (wait > 0) {
            wake_.wait_for(g, std::chrono::duration<double>(wait));
            continue;
        }
        auto fn = std::move(first->second);
        when_.erase(first->first.second);
        due_.erase(first);
        g.unlock();
        run_safely(fn);
        g.lock();
    }
}

Timers::Id FakeTimers::after(double secs, std::function<void()> fn) {
    std::lock_guard g(lock_);
    Id id = next_++;
    double at = t_ + secs;
    due_.emplace(std::make_pair(at, id), std::move(fn));
    when_[id] = at;
    return id;
}

void FakeTimers::cancel(Id id) {
    std::lock_guard g(lock_);
    auto it = when_.find(id);
    if (it == when_.end()) return;
    due_.erase({it->second, id});
    when_.erase(it);
}

double FakeTimers::now() const {
    std::lock_guard g(lock_);
    return t_;
}

void FakeTimers::advance(double secs) {
    double end;
    {
        std::lock_guard g(lock_);
        end = t_ + secs;
    }
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard g(lock_);
            if (due_.empty() || due_.begin()->first.first > end + 1e-12) {
                t_ = end;
                return;
            }
            auto first = due_.begin();
            if (first->first.first > t_) t_ = first->first.first;
            fn = std::move(first->second);
            when_.erase(first->first.second);
            due_.erase(first);
        }
        run_safely(fn);
    }
}

std::size_t FakeTimers::pending() const {
    std::lock_guard g(lock_);
    return due_.size();
}

}  // namespace ambrel
