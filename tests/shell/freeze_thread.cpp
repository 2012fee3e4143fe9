// freeze-thread PID SECONDS: holds the main thread of process PID still for SECONDS while its other
// threads run on, as a window thread stuck in a call would be. Ends early when the process ends.
// Exit 77 when this system does not let us stop another process's thread.
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: freeze-thread PID SECONDS\n");
        return 2;
    }
    const pid_t pid = static_cast<pid_t>(std::atol(argv[1]));
    const double secs = std::atof(argv[2]);
    // Seizing the thread whose id is the process id takes that thread alone.
    if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "freeze-thread: cannot trace %d: %s\n", pid, std::strerror(errno));
        return errno == EPERM ? 77 : 1;
    }
    if (ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "freeze-thread: cannot stop %d: %s\n", pid, std::strerror(errno));
        return 1;
    }
    int status = 0;
    if (waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status)) return 1;
    std::printf("frozen\n");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        // The process ending (another thread exits it) is told to us first; reaping it here hands
        // its exit status on to its parent.
        pid_t got = waitpid(pid, &status, __WALL | WNOHANG);
        if (got == pid && (WIFEXITED(status) || WIFSIGNALED(status))) {
            std::printf("ended\n");
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    std::printf("thawed\n");
    return 0;
}
