// The real program in the headless desktop against the reference server: sign in on the sign-in
// screen, open Settings, press "Sign out"; the server hears of it and the sign-in screen returns.
// The window is read and its buttons pressed through the accessibility bus, as a screen reader would.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "server/account.h"
#include "server/fixtures.h"
#include "support/tempdir.h"
#include "vault/vault.h"
#include "support/atspi_app.h"

namespace ambrel {
namespace {

using Clock = std::chrono::steady_clock;
using test::app_of;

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

bool showing(AtspiAccessible* a) {
    AtspiStateSet* st = atspi_accessible_get_state_set(a);
    bool yes = st && atspi_state_set_contains(st, ATSPI_STATE_SHOWING);
    if (st) g_object_unref(st);
    return yes;
}

// The first showing accessible below `a` with this role and name (a new reference), or null.
AtspiAccessible* find(AtspiAccessible* a, AtspiRole role, const std::string& name, int depth = 0) {
    if (!a || depth > 40) return nullptr;
    if (atspi_accessible_get_role(a, nullptr) == role && name_of(a) == name && showing(a)) {
        g_object_ref(a);
        return a;
    }
    int n = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < n; ++i) {
        AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
        if (!c) continue;
        // Hidden parts of the window (the other page, the other screen) are not searched.
        AtspiAccessible* hit = showing(c) || depth == 0 ? find(c, role, name, depth + 1) : nullptr;
        g_object_unref(c);
        if (hit) return hit;
    }
    return nullptr;
}

bool press(AtspiAccessible* app, AtspiRole role, const std::string& name) {
    AtspiAccessible* b = find(app, role, name);
    if (!b) return false;
    AtspiAction* act = atspi_accessible_get_action_iface(b);
    bool ok = act && atspi_action_do_action(act, 0, nullptr);
    if (act) g_object_unref(act);
    g_object_unref(b);
    return ok;
}

bool shows(AtspiAccessible* app, AtspiRole role, const std::string& name) {
    AtspiAccessible* a = find(app, role, name);
    if (a) g_object_unref(a);
    return a != nullptr;
}

bool saw(const test::RefServer& server, const std::string& path) {
    for (const auto& r : server.seen())
        if (r.value("path", "") == path) return true;
    return false;
}

class Program {
  public:
    Program(const std::filesystem::path& data) {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("AMBREL_DATA_DIR", data.c_str(), 1);
            std::string log = (data / "stdout.txt").string();
            FILE* f = std::fopen(log.c_str(), "w");
            if (f) {
                dup2(fileno(f), 1);
                dup2(fileno(f), 2);
            }
            const char* exe = std::getenv("AMBREL_EXE");
            execl(exe, exe, "--show", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

TEST(SignOutE2e, SettingsSignOutReachesTheServerAndTheSignInScreenReturns) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs the headless desktop";
    ASSERT_NE(std::getenv("AMBREL_EXE"), nullptr);
    ASSERT_EQ(atspi_init(), 0);
    test::RefServer server;
    std::int64_t uid = server.add_user("maren@example.com", "correct horse");
    test::TempDir data;
    test::write_text(data / "settings.json", Json{{"server", server.http()}, {"sounds", false}}.dump());

    // The desktop's keyring is shared by every test of the run: start from no sign-in at all.
    auto vault = make_system_vault();
    for (const auto& key : VAULT_KEYS()) vault->remove(SERVICE, key);
    vault->remove(SERVICE, SERVER_KEY);

    Program program(data.path());
    AtspiAccessible* app = nullptr;
    ASSERT_TRUE(wait_until([&] { return (app = app_of(program.pid())) != nullptr; }, 60))
        << test::read_text(data / "stdout.txt");
    ASSERT_TRUE(wait_until([&] { return shows(app, ATSPI_ROLE_LABEL, "Sign in to Ambrel"); }, 60));

    // Type as a person would: the e-mail box has the focus when the window opens.
    std::string keys =
        "xdotool type --delay 20 'maren@example.com' && xdotool key Return && "
        "xdotool type --delay 20 'correct horse' && xdotool key Return";
    ASSERT_EQ(std::system(keys.c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return shows(app, ATSPI_ROLE_PUSH_BUTTON, "Settings"); }, 60))
        << "not signed in; the server saw " << server.seen().dump();

    ASSERT_TRUE(press(app, ATSPI_ROLE_PUSH_BUTTON, "Settings"));
    ASSERT_TRUE(wait_until([&] { return shows(app, ATSPI_ROLE_PUSH_BUTTON, "Sign out"); }, 30));
    ASSERT_TRUE(press(app, ATSPI_ROLE_PUSH_BUTTON, "Sign out"));

    EXPECT_TRUE(wait_until([&] { return saw(server, "/v1/logout"); }, 30)) << server.seen().dump();
    EXPECT_TRUE(wait_until([&] { return shows(app, ATSPI_ROLE_LABEL, "Sign in to Ambrel"); }, 30))
        << test::read_text(data / "ostrel.log");
    EXPECT_FALSE(shows(app, ATSPI_ROLE_PUSH_BUTTON, "Sign out"));
    // Nothing of the account is left on this PC.
    EXPECT_FALSE(std::filesystem::exists(data / "accounts" / std::to_string(uid)));
    g_object_unref(app);
}

}  // namespace
}  // namespace ambrel
