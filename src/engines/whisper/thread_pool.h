// A fixed set of worker threads for splitting one computation into tasks; the caller works too.
// Workers spin briefly between runs (a decoder step is many short runs) and then sleep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ambrel::whisper {

class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }
    // Runs fn(0..count-1) across the threads and returns when all are done. One run at a time.
    void run(int count, const std::function<void(int)>& fn);

private:
    void work();
    void drain();

    std::vector<std::thread> workers_;
    std::mutex mu_;
    std::condition_variable wake_;
    const std::function<void(int)>* fn_ = nullptr;
    int count_ = 0;
    // Each on its own cache line: spinning workers read generation_ while working ones take tasks.
    alignas(64) std::atomic<int> next_{0};
    alignas(64) std::atomic<int> busy_{0};
    alignas(64) std::atomic<unsigned> generation_{0};
    alignas(64) std::atomic<int> sleeping_{0};
    std::atomic<bool> stop_{false};
    std::mutex run_mu_;
};

// min(8, processor count), at least 1.
int default_threads();

}  // namespace ambrel::whisper
