#include "engines/whisper/thread_pool.h"

#include <cblas.h>

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define AMBREL_PAUSE() _mm_pause()
#else
#define AMBREL_PAUSE() std::this_thread::yield()
#endif

namespace ambrel::whisper {

// Stops BLAS's own thread pool (OpenBLAS's symbol for the same before a fork; absent elsewhere).
extern "C" __attribute__((weak)) int blas_thread_shutdown_(void);

namespace {
constexpr auto SPIN_FOR = std::chrono::microseconds(100);

// BLAS starts a thread per processor when its library is loaded, and they spin in the kernel
// (sched_yield) for a while before sleeping: a quarter of a second of system time per process on
// 13 cores, taken from our threads. Its variable would have to be set before the libraries start,
// and openblas_set_num_threads(1) leaves them running (called again later it even starts them anew);
// so this file's static initialiser (after the shared libraries', before main) limits BLAS to the
// calling thread once and stops them at once. Nothing else may call openblas_set_num_threads.
const bool BLAS_THREADS_STOPPED = [] {
    openblas_set_num_threads(1);
    if (blas_thread_shutdown_) blas_thread_shutdown_();
    return true;
}();
}  // namespace

ThreadPool::ThreadPool(int threads) {
    // The engine's products call BLAS inside this pool's tasks: BLAS threads of its own would sit on
    // top of ours (several times slower on a busy machine), so BLAS runs on the calling thread (set
    // once, above).
    for (int i = 1; i < std::max(1, threads); ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

void ThreadPool::drain() {
    for (int i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) (*fn_)(i);
}

void ThreadPool::run(int count, const std::function<void(int)>& fn) {
    if (count <= 0) return;
    if (workers_.empty() || count == 1) {
        for (int i = 0; i < count; ++i) fn(i);
        return;
    }
    std::lock_guard<std::mutex> serial(run_mu_);
    fn_ = &fn;
    count_ = count;
    next_.store(0);
    busy_.store(static_cast<int>(workers_.size()));
    {
        std::lock_guard<std::mutex> lock(mu_);
        generation_.fetch_add(1);
    }
    if (sleeping_.load() > 0) wake_.notify_all();
    drain();
    while (busy_.load() != 0) AMBREL_PAUSE();
    fn_ = nullptr;
}

void ThreadPool::work() {
    unsigned seen = 0;
    for (;;) {
        auto until = std::chrono::steady_clock::now() + SPIN_FOR;
        int spins = 0;
        while (generation_.load() == seen && !stop_.load()) {
            AMBREL_PAUSE();
            if (++spins % 64 == 0 && std::chrono::steady_clock::now() > until) {
                std::unique_lock<std::mutex> lock(mu_);
                sleeping_.fetch_add(1);
                wake_.wait(lock, [&] { return stop_.load() || generation_.load() != seen; });
                sleeping_.fetch_sub(1);
                break;
            }
        }
        if (stop_.load()) return;
        seen = generation_.load();
        drain();
        busy_.fetch_sub(1);
    }
}

int default_threads() {
    unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 8u));
}

}  // namespace ambrel::whisper
