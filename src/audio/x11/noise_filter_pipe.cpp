// The filter on the process's error output, on Linux: a pipe in place of descriptor 2 and a thread
// that forwards every line but the audio layer's noise.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "audio/noise_filter.h"

namespace ambrel {

namespace {

struct Filter {
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false;
    int out = -1;
};

Filter& filter() {
    static Filter* f = new Filter();  // used by the forwarder until the very end
    return *f;
}

void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void forward(int in, int out) {
    std::string line;
    char buf[4096];
    for (;;) {
        pollfd p{in, POLLIN, 0};
        int ready = ::poll(&p, 1, line.empty() ? -1 : 50);
        if (ready == 0) {
            // A part line waits no longer than 50 ms: messages before a crash must get out.
            write_all(out, line.data(), line.size());
            line.clear();
            continue;
        }
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
        std::size_t at;
        while ((at = line.find('\n')) != std::string::npos) {
            std::string one = line.substr(0, at + 1);
            line.erase(0, at + 1);
            if (!audio_noise_line(one)) write_all(out, one.data(), one.size());
        }
    }
    write_all(out, line.data(), line.size());
    std::lock_guard<std::mutex> g(filter().lock);
    filter().done = true;
    filter().done_cv.notify_all();
}

// At exit: error output goes straight out again and what is still in the pipe is forwarded.
void drain() {
    Filter& f = filter();
    std::fflush(stderr);
    ::dup2(f.out, 2);  // the pipe's last writer is gone: the forwarder reads to its end
    std::unique_lock<std::mutex> g(f.lock);
    f.done_cv.wait_for(g, std::chrono::milliseconds(500), [&] { return f.done; });
}

}  // namespace

bool filter_audio_noise() {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        int out = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (out < 0 || ::dup2(fds[1], 2) < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            if (out >= 0) ::close(out);
            return;
        }
        ::close(fds[1]);
        filter().out = out;
        std::thread(forward, fds[0], out).detach();
        std::atexit(drain);
        installed = true;
    });
    return installed;
}

}  // namespace ambrel
