// The transcript and the notes read from another process through the accessibility bus, as a screen
// reader (or the meeting e2e test) reads them; a line added later shows up in the text.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include "support/atspi_app.h"

namespace {

using Clock = std::chrono::steady_clock;
using ambrel::test::app_of;

bool wait_until(const std::function<bool()>& ok, double secs) {
    auto end = Clock::now() + std::chrono::duration<double>(secs);
    while (Clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return ok();
}

std::string name_of(AtspiAccessible* a) {
    gchar* n = atspi_accessible_get_name(a, nullptr);
    std::string s = n ? n : "";
    g_free(n);
    return s;
}

AtspiAccessible* find(AtspiAccessible* a, const std::string& name, int depth = 0) {
    if (depth > 0 && name_of(a) == name) return static_cast<AtspiAccessible*>(g_object_ref(a));
    if (depth > 12) return nullptr;
    int n = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < n; ++i) {
        AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
        if (!c) continue;
        AtspiAccessible* hit = find(c, name, depth + 1);
        g_object_unref(c);
        if (hit) return hit;
    }
    return nullptr;
}

// The whole text of the accessible named `name` in the program, or "" when there is none yet.
std::string text_of(pid_t pid, const std::string& name) {
    AtspiAccessible* app = app_of(pid);
    if (!app) return "";
    AtspiAccessible* a = find(app, name);
    g_object_unref(app);
    if (!a) return "";
    std::string out;
    if (AtspiText* t = atspi_accessible_get_text_iface(a)) {
        gint count = atspi_text_get_character_count(t, nullptr);
        gchar* s = atspi_text_get_text(t, 0, count, nullptr);
        if (s) out = s;
        g_free(s);
        g_object_unref(t);
    }
    g_object_unref(a);
    return out;
}

class Probe {
  public:
    Probe() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[0], 0);
            close(fds[1]);
            const char* exe = std::getenv("AMBREL_PROBE");
            execl(exe, exe, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        in_ = fds[1];
    }
    ~Probe() {
        if (in_ >= 0) close(in_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    void say(const std::string& line) {
        std::string l = line + "\n";
        ASSERT_EQ(write(in_, l.data(), l.size()), ssize_t(l.size()));
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
};

TEST(ViewsAccessE2e, TranscriptAndNotesAreReadableFromAnotherProcess) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs the headless desktop";
    ASSERT_NE(std::getenv("AMBREL_PROBE"), nullptr);
    ASSERT_EQ(atspi_init(), 0);
    Probe probe;
    ASSERT_GT(probe.pid(), 0);
    std::string transcript;
    ASSERT_TRUE(wait_until(
        [&] {
            transcript = text_of(probe.pid(), "Transcript");
            return !transcript.empty();
        },
        60))
        << "the transcript never reached the accessibility bus";
    EXPECT_EQ(transcript, "[0:00] Tamsin: Budget is approved.\n[0:40] Priya: Good.");
    std::string notes;
    EXPECT_TRUE(wait_until(
        [&] {
            notes = text_of(probe.pid(), "Notes");
            return notes.find("Ship on Monday") != std::string::npos;
        },
        30))
        << notes;
    probe.say("The <b>press</b> release is late.");
    EXPECT_TRUE(wait_until(
        [&] {
            transcript = text_of(probe.pid(), "Transcript");
            return transcript.find("Bo: The <b>press</b> release is late.") != std::string::npos;
        },
        30))
        << transcript;
}

}  // namespace
