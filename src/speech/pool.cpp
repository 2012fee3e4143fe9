#include "speech/pool.h"
#include "platform/thread_name.h"

#include "core/log.h"
#include "core/text.h"

#if defined(__linux__)
#endif

namespace ambrel {

struct Pool::State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
};

Pool::Pool(int threads, std::string name) : state_(std::make_shared<State>()) {
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([st = state_, n = name + "-" + std::to_string(i + 1)] {
#if defined(__linux__)
            set_thread_name(n.c_str());
#else
            (void)n;
#endif
            run(st);
        });
    }
}

Pool::~Pool() {
    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->stopping = true;
        state_->jobs.clear();
    }
    state_->wake.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

void Pool::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> g(state_->lock);
        if (state_->stopping) return;
        state_->jobs.push_back(std::move(job));
    }
    state_->wake.notify_one();
}

void Pool::shutdown() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->stopping = true;
        dropped.swap(state_->jobs);
    }
    state_->wake.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.detach();
    // `dropped` dies here: the futures of cancelled jobs report a broken promise.
}

void Pool::run(std::shared_ptr<State> st) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> g(st->lock);
            st->wake.wait(g, [&] { return st->stopping || !st->jobs.empty(); });
            if (st->stopping) return;
            job = std::move(st->jobs.front());
            st->jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            log("speech worker:", describe_current_exception());
        }
    }
}

Pool& POOL() {
    static Pool* pool = new Pool(POOL_SIZE, "speech");  // shut down at exit, never joined
    return *pool;
}

}  // namespace ambrel
