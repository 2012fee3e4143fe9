// What the end-to-end tests share: the real platform services, a text box in another process,
// and the clipboard as other programs see it (through xclip).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/system.h"
#include "support/tempdir.h"

namespace ambrel::e2e {

inline bool wait_until(const std::function<bool()>& ok, double secs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ok();
}

inline void pause(double secs) { std::this_thread::sleep_for(std::chrono::duration<double>(secs)); }

// The text box program, started by the test and ended by it.
class Target {
public:
    explicit Target(const std::filesystem::path& file) : file_(file) {}
    ~Target() { stop(); }

    // Starts the box and waits until its window has the focus.
    void start(int late_ms = 0) {
        const char* exe = std::getenv("AMBREL_TEST_TARGET");
        ASSERT_NE(exe, nullptr) << "AMBREL_TEST_TARGET names the test target program";
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::string late = std::to_string(late_ms);
            if (late_ms > 0) execl(exe, exe, file_.c_str(), "--late", late.c_str(), static_cast<char*>(nullptr));
            else execl(exe, exe, file_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        stdout_ = fdopen(out[0], "r");
        char line[64] = {};
        bool ready = std::fgets(line, sizeof line, stdout_) && std::string(line) == "ready\n";
        ASSERT_TRUE(ready) << "the test target did not come up";
        pause(0.1);  // let the window manager settle its focus
    }
    std::string text() const { return test::read_text(file_); }
    bool wait_text(const std::string& want, double secs = 5.0) const {
        return wait_until([&] { return text() == want; }, secs);
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (stdout_) std::fclose(stdout_);
        stdout_ = nullptr;
    }

private:
    std::filesystem::path file_;
    pid_t pid_ = -1;
    FILE* stdout_ = nullptr;
};

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "DISPLAY is not set: the end-to-end tests need the headless desktop (scripts/test starts it; "
               "by hand: scripts/headless-desktop start ENVFILE, then source ENVFILE)";
        sys_ = open_system();
        ASSERT_TRUE(sys_.desktop->available() && sys_.hook->available() && sys_.keys->available() &&
                    sys_.clipboard->available())
            << "the X server lacks XInput 2 or XTest";
    }

    // Another program (xclip) copies `data` as `type` and keeps serving it.
    void other_program_copies(const std::string& data, const std::string& type = "UTF8_STRING") {
        auto f = dir_ / "copy.bin";
        test::write_text(f, data);
        std::string cmd = "xclip -selection clipboard -t '" + type + "' -i '" + f.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        ASSERT_TRUE(wait_until([&] { return clipboard_as(type) == data; }, 3.0)) << "xclip did not take the clipboard";
    }
    // The clipboard as another program reads it.
    std::string clipboard_as(const std::string& type) {
        auto f = dir_ / "paste.bin";
        std::filesystem::remove(f);
        std::string cmd = "timeout 5 xclip -selection clipboard -o -t '" + type + "' > '" + f.string() + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) return "<unreadable>";
        return test::read_text(f);
    }

    test::TempDir dir_;
    System sys_;
};

}  // namespace ambrel::e2e
