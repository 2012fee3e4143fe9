// Other programs the end-to-end tests start and end: real desktop programs, our clipboard helper,
// the command-line tool. Each runs in a process group of its own, so that it ends with its children.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "e2e/desktop_fixture.h"

namespace ambrel::e2e {

class Spawned {
  public:
    Spawned() = default;
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    ~Spawned() { stop(); }

    // Starts `argv` with `env` added ("NAME=value"); its standard output is readable by line().
    void start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            for (auto& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        setpgid(pid_, pid_);
        close(out[1]);
        out_ = fdopen(out[0], "r");
    }
    // The next line it printed (without its end); none at its end or after `secs`.
    std::optional<std::string> line(double secs = 30) {
        char buf[4096];
        if (!out_) return std::nullopt;
        pollfd fd{fileno(out_), POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(secs * 1000)) <= 0) return std::nullopt;
        if (!std::fgets(buf, sizeof buf, out_)) return std::nullopt;
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    bool running() {
        reap();
        return pid_ > 0 && !status_;
    }
    // Its exit status once it has ended; none while it runs after `secs`.
    std::optional<int> wait_exit(double secs) {
        wait_until([&] { return !running(); }, secs);
        if (!status_) return std::nullopt;
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    }
    void signal(int sig) {
        if (pid_ > 0 && running()) kill(pid_, sig);
    }
    void stop() {
        if (pid_ > 0 && running()) {
            kill(-pid_, SIGTERM);
            if (!wait_exit(5.0)) {
                kill(-pid_, SIGKILL);
                wait_exit(5.0);
            }
        }
        if (pid_ > 0) kill(-pid_, SIGKILL);  // what it started and left behind
        pid_ = -1;
        status_.reset();
        if (out_) std::fclose(out_);
        out_ = nullptr;
    }

  private:
    void reap() {
        if (pid_ <= 0 || status_) return;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
    FILE* out_ = nullptr;
};

// The test helper that plays another program's clipboard ("own", "freeze") or a clipboard manager.
inline void start_clip_helper(Spawned& p, const std::vector<std::string>& args) {
    const char* exe = std::getenv("AMBREL_TEST_CLIP");
    ASSERT_NE(exe, nullptr) << "AMBREL_TEST_CLIP names the clipboard helper";
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_NO_FATAL_FAILURE(p.start(argv));
    auto first = p.line();
    ASSERT_EQ(first.value_or("<nothing>"), "ready") << "the clipboard helper did not come up";
}

}  // namespace ambrel::e2e
