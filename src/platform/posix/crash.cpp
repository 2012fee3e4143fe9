#include "platform/crash.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace ambrel {

namespace {

std::atomic<int> g_err_fd{-1};
std::atomic<int> g_dump_fd{-1};
std::atomic<int> g_dumped{0};
constexpr int STACK_SIGNAL_OFFSET = 7;  // SIGRTMIN + this: "write your stack"

void write_str(int fd, const char* s) {
    ssize_t r = ::write(fd, s, std::strlen(s));
    (void)r;
}

void write_own_stack(int fd) {
    void* frames[64];
    int n = backtrace(frames, 64);
    char head[64];
    std::snprintf(head, sizeof head, "--- thread %ld\n", static_cast<long>(syscall(SYS_gettid)));
    write_str(fd, head);
    backtrace_symbols_fd(frames, n, fd);
}

void on_stack_request(int) {
    int fd = g_dump_fd.load();
    if (fd >= 0) write_own_stack(fd);
    g_dumped.fetch_add(1);
}

void on_fatal(int sig) {
    int fd = g_err_fd.load();
    if (fd < 0) fd = 2;
    char head[96];
    std::snprintf(head, sizeof head, "\nfatal signal %d (%s), stacks of all threads:\n", sig, strsignal(sig));
    write_str(fd, head);
    write_own_stack(fd);
    dump_all_stacks(fd);
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

int open_error_file(const std::filesystem::path& file, bool redirect_stderr) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    ::fchmod(fd, 0600);  // one made by an older version was readable by all
    if (redirect_stderr) ::dup2(fd, 2);
    g_err_fd = fd;
    return fd;
}

int error_fd() { return g_err_fd.load(); }

bool write_fd(int fd, const std::string& text) { return ::write(fd, text.data(), text.size()) >= 0; }

void write_current_stack() {
    int fd = g_err_fd.load();
    write_own_stack(fd >= 0 ? fd : 2);
}

void dump_all_stacks(int fd) {
    struct sigaction sa {};
    sa.sa_handler = on_stack_request;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGRTMIN + STACK_SIGNAL_OFFSET, &sa, nullptr);
    g_dump_fd = fd;
    pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    pid_t pid = getpid();
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return;
    int asked = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        if (tid == self || tid <= 0) continue;
        g_dumped = 0;
        if (syscall(SYS_tgkill, pid, tid, SIGRTMIN + STACK_SIGNAL_OFFSET) != 0) continue;
        ++asked;
        // One thread at a time, so their stacks do not interleave; a stuck thread gets 200 ms.
        for (int i = 0; i < 200 && g_dumped.load() == 0; ++i) usleep(1000);
    }
    closedir(dir);
    (void)asked;
}

void install_crash_handler() {
    struct sigaction sa {};
    sa.sa_handler = on_fatal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
}

}  // namespace ambrel
