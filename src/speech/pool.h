// A small pool of named worker threads for the uploads and the connection warm-up.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ambrel {

inline constexpr int POOL_SIZE = 4;

class Pool {
public:
    // `name` begins each thread's name ("speech-1" ...).
    Pool(int threads, std::string name);
    // Drops queued work and waits for the running work (unless shut down before).
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Queues `job`; after shutdown it is dropped. A job's failure never ends its thread.
    void post(std::function<void()> job);
    // At exit: drops queued work and lets the threads go without waiting for them.
    void shutdown();

private:
    struct State;
    static void run(std::shared_ptr<State> st);
    std::shared_ptr<State> state_;
    std::vector<std::thread> threads_;
};

// The process's pool of POOL_SIZE threads named "speech-N".
Pool& POOL();

}  // namespace ambrel
