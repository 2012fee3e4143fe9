// The talk keys through the portal's global shortcuts, against a stand-in portal on a private
// session bus (Debian 12's portal has no global shortcuts): the requests the program makes, the
// press and release its signals give, and what a refusal does.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/log.h"
#include "platform/keys.h"
#include "platform/wayland/key_chain.h"
#include "platform/wayland/portal_keys.h"
#include "platform/wayland/portal_shortcuts.h"

extern char** environ;

using namespace ambrel;
using namespace ambrel::wayland;
namespace fs = std::filesystem;

namespace {

// A file that does not exist yet reads as an empty string, so callers can poll it before the child
// has written anything.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool eventually(const std::function<bool()>& ok, double secs = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return ok();
}

// Starts a program found through PATH with its standard output going to a file. Truncating that
// file matters when portal() runs again: an old "serving" line would otherwise pass for the new
// one. The child inherits the current environment, including the private bus address once SetUp
// has set it.
pid_t spawn(const std::vector<std::string>& args, const fs::path& out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    // The pointers borrow from args, which outlives the spawn call.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot run " + args[0]);
    return pid;
}

// Waits until the process is gone, so its bus name is free for a successor. Setting the pid to 0
// makes a second call do nothing.
void end(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

// A private bus, and the stand-in portal on it in one mode (grant, deny, fail).
class PortalBus : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ambrel-portal-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // With --nofork the spawned pid is the daemon itself, which end() can then stop. The
        // address goes to descriptor 1, the file that spawn set up.
        bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, dir_ / "bus");
        // The newline shows that the whole address has been written; it is cut off below.
        ASSERT_TRUE(eventually([&] { return slurp(dir_ / "bus").find('\n') != std::string::npos; }));
        std::string address = slurp(dir_ / "bus");
        address.pop_back();
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        log_open(log_file(), false);
    }
    void TearDown() override {
        end(portal_);
        end(bus_);
        fs::remove_all(dir_);
    }
    void portal(const std::string& mode) {
        // Only one mode runs at a time; the old portal must leave the bus before the new one takes
        // its name.
        end(portal_);
        portal_ = spawn({AMBREL_FAKE_PORTAL, mode, (dir_ / "requests").string()}, dir_ / "portal.out");
        ASSERT_TRUE(
            eventually([&] { return slurp(dir_ / "portal.out").find("serving") != std::string::npos; }));
    }
    void press(bool down) {
        GError* err = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        ASSERT_TRUE(bus) << (err ? err->message : "");
        GVariant* r = g_dbus_connection_call_sync(
            bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.ambrel.test.FakePortal", "Press", g_variant_new("(b)", down), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
        EXPECT_TRUE(r) << (err ? err->message : "");
        if (r) g_variant_unref(r);
        if (err) g_error_free(err);
        g_object_unref(bus);
    }
    std::string requests() { return slurp(dir_ / "requests"); }
    std::string logged() { return slurp(log_file()); }
    // The log opens once a process: one file for all the tests, gone when they end.
    static fs::path log_file() {
        static fs::path p = [] {
            auto f = fs::temp_directory_path() / ("ambrel-portal-log-" + std::to_string(getpid()));
            // The path is built again inside because atexit takes a plain function pointer, so the
            // lambda cannot capture it.
            std::atexit([] {
                fs::remove(fs::temp_directory_path() / ("ambrel-portal-log-" + std::to_string(getpid())));
            });
            return f;
        }();
        return p;
    }

    fs::path dir_;
    pid_t bus_ = 0, portal_ = 0;
};

struct Seen {
    std::mutex lock;
    std::vector<KeyEvent> events;
    KeyboardHook::Handler handler() {
        // The handler keeps a pointer to this object, which must therefore outlive the hook's use
        // of it. The lock is needed because events may arrive on another thread while the test
        // counts them.
        return [this](const KeyEvent& e) {
            std::lock_guard g(lock);
            events.push_back(e);
        };
    }
    std::size_t count() {
        std::lock_guard g(lock);
        return events.size();
    }
};

// A hook standing last in the chain: it records that it was started.
class SecondHook final : public KeyboardHook {
  public:
    bool available() const override { return true; }
    void start(Handler) override { started = true; }
    void stop() override { started = false; }
    bool running() const override { return started; }
    std::atomic<bool> started{false};
};

TEST(PortalTrigger, SaysTheTalkKeysInTheShortcutsNotation) {
    struct Case {
        std::vector<std::string> names;
        std::string want;
    };
    // Modifiers come out in capitals without their side and other keys in the shortcut's own
    // spelling. One unknown name empties the whole trigger instead of leaving a shorter one, such
    // as CTRL alone.
    for (auto& c : std::vector<Case>{{{"ctrl", "win"}, "CTRL+LOGO"},
                                     {{"right alt", "shift", "space"}, "ALT+SHIFT+space"},
                                     {{"ctrl", "J"}, "CTRL+j"},
                                     {{"ctrl", "no such key"}, ""}})
        EXPECT_EQ(portal_trigger_of(c.names), c.want);
}

TEST_F(PortalBus, BindsOneShortcutAndItsSignalsAreThePressAndRelease) {
    portal("grant");
    PortalKeyboardHook hook;
    ASSERT_TRUE(hook.available());
    EXPECT_EQ(hook.version(), 1u);
    std::mutex names_lock;
    std::vector<std::string> names{"ctrl", "win"};
    // The hook gets a function, not a list, so a later change of names can reach it. The lock
    // covers calls from the hook's own thread.
    hook.watch_keys([&] {
        std::lock_guard g(names_lock);
        return names;
    });
    Seen seen;
    // The binding is complete when start returns: the requests are checked below without polling.
    hook.start(seen.handler());
    ASSERT_TRUE(hook.running());

    // The requests as documented: tokens of ours, the session the portal answered with.
    std::string r = requests();
    EXPECT_NE(r.find("CreateSession handle_token=ambrel_"), std::string::npos) << r;
    EXPECT_NE(r.find("session_handle_token=ambrel_"), std::string::npos) << r;
    EXPECT_NE(r.find("BindShortcuts session=/org/freedesktop/portal/desktop/session/"), std::string::npos)
        << r;
    EXPECT_NE(r.find(" id=talk description=Hold to talk preferred_trigger=CTRL+LOGO"), std::string::npos)
        << r;
    EXPECT_NE(logged().find("the desktop gives Ctrl+Super"), std::string::npos) << logged();

    press(true);
    // One activation gives one event per talk key, so Ctrl and Win make two events, and the
    // release brings the count to four.
    ASSERT_TRUE(eventually([&] { return seen.count() == 2; }));
    EXPECT_TRUE(hook.key_down(vk::CONTROL));
    EXPECT_TRUE(hook.key_down(vk::LWIN));
    press(false);
    ASSERT_TRUE(eventually([&] { return seen.count() == 4; }));
    EXPECT_FALSE(hook.key_down(vk::CONTROL));
    {
        std::lock_guard g(seen.lock);
        EXPECT_TRUE(seen.events[0].down && seen.events[1].down);
        EXPECT_FALSE(seen.events[2].down || seen.events[3].down);
        // The events carry the Ctrl key without a side, unlike the evdev hook, which reports
        // LCONTROL.
        EXPECT_EQ(seen.events[0].vk, vk::CONTROL);
        EXPECT_EQ(seen.events[1].vk, vk::LWIN);
    }
    // A repeated activation is no second press.
    press(false);
    // An event that must not come cannot be polled for, hence the fixed wait. This second release
    // finds no key held, so the count stays at 4.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen.count(), 4u);

    // New talk keys in the settings: the next press reports them (the desktop's trigger is its own).
    {
        std::lock_guard g(names_lock);
        names = {"ctrl", "alt"};
    }
    press(true);
    // The names are looked up again at the press: Ctrl and Alt bring the count from 4 to 6, and
    // their release to 8.
    ASSERT_TRUE(eventually([&] { return seen.count() == 6; }));
    EXPECT_TRUE(hook.key_down(vk::MENU));
    EXPECT_FALSE(hook.key_down(vk::LWIN));
    press(false);
    ASSERT_TRUE(eventually([&] { return seen.count() == 8; }));
    EXPECT_FALSE(hook.key_down(vk::MENU));

    hook.stop();
    EXPECT_FALSE(hook.running());
    ASSERT_TRUE(eventually([&] {
        return requests().find("org.freedesktop.portal.Session.Close") != std::string::npos;
    })) << requests();
}

TEST_F(PortalBus, ARefusalSaysWhyAndTheNextWayServes) {
    // The two modes fail at different steps: "deny" gets as far as binding the shortcut, "fail" is
    // already refused when creating the session.
    for (auto [mode, why] : std::vector<std::pair<std::string, std::string>>{
             {"deny", "BindShortcuts: the person (or the desktop) cancelled it"},
             {"fail", "CreateSession: the portal refused it (response 2)"}}) {
        portal(mode);
        auto portal_hook = std::make_unique<PortalKeyboardHook>();
        ASSERT_TRUE(portal_hook->available());
        auto second = std::make_unique<SecondHook>();
        // Taken before the move: the chain then owns the hook, and the pointer is good only while
        // the chain lives.
        auto* s = second.get();
        std::vector<ChainKeyboardHook::Link> links;
        links.push_back({"the desktop portal's global shortcuts", std::move(portal_hook), nullptr});
        links.push_back({"the second way", std::move(second), nullptr});
        ChainKeyboardHook chain(std::move(links));
        Seen seen;
        chain.start(seen.handler());
        EXPECT_TRUE(s->started) << mode;
        EXPECT_EQ(chain.serving(), "the second way");
        std::string l = logged();
        EXPECT_NE(
            l.find("talk keys: the desktop portal's global shortcuts could not be used: runtime_error: " +
                   why + "; trying the next way"),
            std::string::npos)
            << l;
        EXPECT_NE(l.find("talk keys: the second way"), std::string::npos) << l;
        chain.stop();
    }
    // With nothing after it, the refusal is what starting says.
    portal("deny");
    PortalKeyboardHook alone;
    Seen seen;
    // Without a chain around it, the hook's exception reaches the caller, and its text must carry
    // the reason.
    try {
        alone.start(seen.handler());
        FAIL() << "a denied portal started";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cancelled"), std::string::npos) << e.what();
    }
}

// The way after the portal's keyboard: it records the keys it was given.
class NextKeys final : public KeySender {
  public:
    bool available() const override { return true; }
    void key(int vk, bool down) override {
        std::lock_guard g(lock);
        keys.emplace_back(vk, down);
    }
    std::mutex lock;
    std::vector<std::pair<int, bool>> keys;
};

// Ctrl goes down first and comes up last, so V is pressed and released while it is held. The
// refusal test uses this list both as input and as the expected result.
const std::vector<std::pair<int, bool>> CTRL_V = {
    {vk::CONTROL, true}, {'V', true}, {'V', false}, {vk::CONTROL, false}};

TEST_F(PortalBus, TheRemoteDesktopKeyboardTypesThroughAStartedSession) {
    portal("grant");
    ASSERT_TRUE(PortalKeySender::offered());
    auto next = std::make_unique<NextKeys>();
    auto* n = next.get();
    PortalKeySender keys(std::move(next), "the next way");
    // Waits for the session to finish opening, so the keys below go through the portal and do not
    // depend on timing.
    ASSERT_TRUE(keys.wait_ready(10)) << logged();
    for (auto [k, down] : CTRL_V) keys.key(k, down);
    EXPECT_TRUE(n->keys.empty());
    std::string r = requests();
    EXPECT_NE(r.find("RemoteDesktop.CreateSession handle_token=ambrel_"), std::string::npos) << r;
    // The keyboard alone, and nothing kept for the next start.
    EXPECT_NE(r.find("RemoteDesktop.SelectDevices session=/org/freedesktop/portal/desktop/session/"),
              std::string::npos)
        << r;
    // The device types are a bit mask in which 1 is the keyboard and 2 the pointer.
    EXPECT_NE(r.find(" types=1 persist_mode=none restore_token=none"), std::string::npos) << r;
    EXPECT_NE(r.find("RemoteDesktop.Start session="), std::string::npos) << r;
    // Left Ctrl and V by their evdev codes, in order.
    auto at = r.find("NotifyKeyboardKeycode");
    ASSERT_NE(at, std::string::npos) << r;
    EXPECT_EQ(
        r.substr(at),
        "NotifyKeyboardKeycode keycode=29 state=1\nRemoteDesktop.NotifyKeyboardKeycode keycode=47 state=1\n"
        "RemoteDesktop.NotifyKeyboardKeycode keycode=47 state=0\nRemoteDesktop.NotifyKeyboardKeycode "
        "keycode=29 "
        "state=0\n");
    EXPECT_NE(logged().find("keys: the desktop portal's remote-desktop keyboard is open"), std::string::npos);
}

TEST_F(PortalBus, ARefusedRemoteDesktopKeyboardHandsTheKeysToTheNextWay) {
    for (auto [mode, why] : std::vector<std::pair<std::string, std::string>>{
             {"deny", "Start: the person (or the desktop) cancelled it"},
             {"fail", "CreateSession: the portal refused it (response 2)"}}) {
        portal(mode);
        auto next = std::make_unique<NextKeys>();
        auto* n = next.get();
        PortalKeySender keys(std::move(next), "the next way");
        EXPECT_FALSE(keys.wait_ready(10)) << mode;
        // Still available after the refusal, because the next way can take the keys.
        EXPECT_TRUE(keys.available());
        for (auto [k, down] : CTRL_V) keys.key(k, down);
        EXPECT_EQ(n->keys, CTRL_V) << mode;
        // The keys must go one way only: none may also have been sent to the portal.
        EXPECT_EQ(requests().find("NotifyKeyboardKeycode"), std::string::npos) << requests();
        EXPECT_NE(
            logged().find(
                "keys: the desktop portal's remote-desktop keyboard could not be used: runtime_error: " +
                why + "; using the next way instead"),
            std::string::npos)
            << logged();
    }
    // With no next way the key fails plainly.
    PortalKeySender alone(nullptr, "");
    EXPECT_FALSE(alone.wait_ready(10));
    EXPECT_FALSE(alone.available());
    EXPECT_THROW(alone.key('V', true), std::runtime_error);
}

TEST(PortalAbsent, NoPortalOnTheBusIsNotAvailable) {
    // Runs without the fixture, so it replaces whatever address an earlier test left behind with a
    // socket path that does not exist. Both checks must answer false instead of throwing.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ambrel-bus", 1);
    PortalKeyboardHook hook;
    EXPECT_FALSE(hook.available());
    EXPECT_FALSE(PortalKeySender::offered());
}

}  // namespace
