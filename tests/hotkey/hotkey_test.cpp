#include "hotkey/hotkey.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "hotkey/key_names.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_keys.h"
#include "platform/keys.h"
#include "support/tempdir.h"

using namespace ambrel;

namespace {

struct HotkeyTest : ::testing::Test {
    test::TempDir dir;
    Settings settings{dir / "settings.json"};
    FakeKeyboardHook hook;
    FakeDesktop desk;
    FakeTimers timers;
    std::atomic<bool> typing{false};
    std::mutex lock;
    std::vector<std::string> done;
    std::vector<std::string> lines;
    LogTap tap{[this](const std::string& l) {
        std::lock_guard g(lock);
        lines.push_back(l);
    }};
    std::function<void()> extra_on_press = [] {};
    std::unique_ptr<Hotkey> hk;

    void SetUp() override {
        settings.load();
        make();
    }
    void make() {
        hk.reset();
        auto rec = [this](std::string what) {
            return [this, what] {
                std::lock_guard g(lock);
                done.push_back(what);
            };
        };
        HotkeyActions a{[this, rec] {
                            rec("press")();
                            extra_on_press();
                        },
                        rec("release"), rec("cancel"), rec("lock")};
        hk = std::make_unique<Hotkey>(
            a, HotkeyPorts{settings, hook, desk, timers, [this] { return typing.load(); }});
        hk->start();
    }
    void keys(std::vector<std::string> names) {
        Json j = Json::array();
        for (auto& n : names) j.push_back(n);
        settings.set("hotkey", j);
    }
    void down(int code, bool injected = false, std::string chr = "") {
        desk.press(code);
        hook.emit({code, chr, true, injected});
    }
    void up(int code, bool injected = false, std::string chr = "") {
        desk.release(code);
        hook.emit({code, chr, false, injected});
    }
    void wait(double secs) { timers.advance(secs); }
    std::vector<std::string> actions() {
        hk->wait_idle();
        std::lock_guard g(lock);
        return done;
    }
    bool logged(const std::string& start) {
        std::lock_guard g(lock);
        for (auto& l : lines)
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }
    int count(const std::string& start) {
        std::lock_guard g(lock);
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.rfind(start, 0) == 0; }));
    }
    using V = std::vector<std::string>;
};

}  // namespace

TEST(KeyNames, NameOf) {
    struct Case {
        int code;
        std::string chr;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {
        {vk::RCONTROL, "", "ctrl"}, {vk::LCONTROL, "", "ctrl"}, {vk::RWIN, "", "win"},
        {vk::RMENU, "", "alt"},     {vk::RSHIFT, "", "shift"},  {vk::SPACE, " ", "space"},
        {vk::F1 + 7, "", "f8"},     {vk::F24, "", "f24"},       {vk::APPS, "", "menu"},
        {0x41, "a", "a"},           {0x37, "7", "7"},           {0x5A, "", "z"},
        {0xBA, "q", "q"},  // a letter on a key that is not a letter key elsewhere
        {0xBA, ";", std::nullopt},  {0xE8, "", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(name_of(c.code, c.chr), c.name) << c.code;
    EXPECT_EQ(physical_codes("a"), std::vector<int>{0x41});
    EXPECT_EQ(physical_codes("win"), (std::vector<int>{vk::LWIN, vk::RWIN}));
    EXPECT_EQ(physical_codes("right ctrl"), std::vector<int>{vk::RCONTROL});
    EXPECT_TRUE(physical_codes("something else").empty());
    EXPECT_EQ(sort_names({"win", "ctrl"}), (std::vector<std::string>{"ctrl", "win"}));
    EXPECT_EQ(sort_names({"f8", "shift", "a", "alt"}), (std::vector<std::string>{"alt", "shift", "a", "f8"}));
    EXPECT_EQ(label({"alt", "ctrl"}), "Alt + Ctrl");
}

TEST_F(HotkeyTest, Gestures) {
    keys({"ctrl", "win"});
    // Hold: Win then Ctrl starts when both are down; letting go of either after 0.3 s finishes.
    down(vk::LWIN);
    EXPECT_EQ(actions(), V{});
    down(vk::LCONTROL);
    EXPECT_EQ(actions(), V{"press"});
    EXPECT_EQ(desk.mask_count(), 1);
    EXPECT_TRUE(hk->combo_down());
    wait(0.31);
    up(vk::LWIN);
    EXPECT_EQ(actions(), (V{"press", "release"}));
    up(vk::LCONTROL);
    wait(1.0);
    EXPECT_EQ(actions(), (V{"press", "release"}));
    done.clear();

    // Tap, then nothing: cancelled 0.45 s after the release.
    down(vk::LCONTROL);
    down(vk::RWIN);
    wait(0.1);
    up(vk::RWIN);
    up(vk::LCONTROL);
    wait(0.44);
    EXPECT_EQ(actions(), V{"press"});
    wait(0.02);
    EXPECT_EQ(actions(), (V{"press", "cancel"}));
    done.clear();

    // Tap, tap again 0.3 s after the release: hands-free; its release does nothing; the next press finishes.
    down(vk::LCONTROL);
    down(vk::LWIN);
    wait(0.1);
    up(vk::LWIN);
    wait(0.3);
    down(vk::LWIN);
    EXPECT_EQ(actions(), (V{"press", "lock"}));
    wait(0.1);
    up(vk::LWIN);
    up(vk::LCONTROL);
    wait(2.0);
    EXPECT_EQ(actions(), (V{"press", "lock"}));
    down(vk::LCONTROL);
    down(vk::LWIN);
    EXPECT_EQ(actions(), (V{"press", "lock", "release"}));
    up(vk::LWIN);
    up(vk::LCONTROL);
    wait(1.0);
    EXPECT_EQ(actions(), (V{"press", "lock", "release"}));
}

TEST_F(HotkeyTest, RightCtrlAsTheTalkKey) {
    keys({"right ctrl"});
    down(vk::LCONTROL);
    EXPECT_EQ(actions(), V{}) << "left Ctrl alone does not start";
    up(vk::LCONTROL);
    down(vk::RCONTROL);
    EXPECT_EQ(actions(), V{"press"});
    EXPECT_TRUE(hk->keys_held());
    wait(0.5);
    up(vk::RCONTROL);
    EXPECT_EQ(actions(), (V{"press", "release"}));
    EXPECT_FALSE(hk->keys_held());
}

TEST_F(HotkeyTest, OwnKeysNeverStartADictation) {
    keys({"ctrl", "v"});
    down(vk::LCONTROL, true);
    down(vk::KEY_V, true, "v");
    up(vk::KEY_V, true, "v");
    up(vk::LCONTROL, true);
    typing = true;
    down(vk::LCONTROL);
    down(vk::KEY_V, false, "v");
    up(vk::KEY_V, false, "v");
    up(vk::LCONTROL);
    typing = false;
    wait(1.0);
    EXPECT_EQ(actions(), V{});
    down(vk::LCONTROL);
    down(vk::KEY_V, false, "v");
    EXPECT_EQ(actions(), V{"press"}) << "a person's own Ctrl+V does";
    EXPECT_EQ(desk.mask_count(), 0) << "no Win key among the talk keys";
}

TEST_F(HotkeyTest, MissedReleasesAreRepaired) {
    keys({"ctrl", "win"});
    down(vk::LCONTROL);
    desk.release(vk::LCONTROL);  // the hook lost the release
    down(vk::LWIN);
    EXPECT_EQ(actions(), V{}) << "Ctrl is no longer down: no start";
    EXPECT_TRUE(hk->keys_held()) << "Win is";
    desk.release(vk::LWIN);
    EXPECT_FALSE(hk->keys_held());
    // A repeated release is harmless.
    down(vk::LCONTROL);
    down(vk::LWIN);
    wait(0.5);
    up(vk::LWIN);
    up(vk::LWIN);
    up(vk::LCONTROL);
    EXPECT_EQ(actions(), (V{"press", "release"}));
}

TEST_F(HotkeyTest, ResetClearsTheLockButNotFromTheWorker) {
    keys({"f8"});
    for (int i = 0; i < 2; ++i) {
        down(vk::F1 + 7);
        wait(0.1);
        up(vk::F1 + 7);
        wait(0.1);
    }
    EXPECT_EQ(actions(), (V{"press", "lock"}));
    hk->reset();  // the bar's stop button
    down(vk::F1 + 7);
    EXPECT_EQ(actions(), (V{"press", "lock", "press"})) << "a new dictation, not a finish";
    wait(0.5);
    up(vk::F1 + 7);
    EXPECT_EQ(actions(), (V{"press", "lock", "press", "release"}));
    done.clear();

    // reset() from inside an action (the dictation's own stop) leaves the cycle alone.
    extra_on_press = [this] { hk->reset(); };
    down(vk::F1 + 7);
    EXPECT_EQ(actions(), V{"press"});
    wait(0.5);
    up(vk::F1 + 7);
    EXPECT_EQ(actions(), (V{"press", "release"}));
}

TEST_F(HotkeyTest, FailingActionIsLoggedAndTheWorkerGoesOn) {
    keys({"f8"});
    extra_on_press = [] { throw std::runtime_error("mic gone"); };
    down(vk::F1 + 7);
    wait(0.5);
    up(vk::F1 + 7);
    EXPECT_EQ(actions(), (V{"press", "release"}));
    EXPECT_TRUE(logged("hotkey action failed: "));
}

TEST_F(HotkeyTest, CaptureStoresSortedNamesAndFreezesDictation) {
    keys({"ctrl", "win"});
    std::optional<std::optional<std::vector<std::string>>> got;
    hk->start_capture([&](auto names) { got = names; });
    down(vk::LCONTROL);
    down(vk::LMENU);
    up(vk::LCONTROL);
    EXPECT_FALSE(got) << "Alt still down";
    up(vk::LMENU);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, (V{"alt", "ctrl"}));
    EXPECT_EQ(settings.get("hotkey"), Json::array({"alt", "ctrl"}));
    Settings reread(dir / "settings.json");
    reread.load();
    EXPECT_EQ(reread.get("hotkey"), Json::array({"alt", "ctrl"})) << "saved";
    EXPECT_EQ(actions(), V{}) << "no dictation while capturing";

    // Nothing pressed in time: done with nothing, the choice unchanged.
    got.reset();
    hk->start_capture([&](auto names) { got = names; }, 6.0);
    wait(5.9);
    EXPECT_FALSE(got);
    wait(0.2);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    EXPECT_EQ(settings.get("hotkey"), Json::array({"alt", "ctrl"}));

    // After the capture the new keys work.
    down(vk::LMENU);
    down(vk::RCONTROL);
    EXPECT_EQ(actions(), V{"press"});
}

TEST_F(HotkeyTest, AHookThatSeesOnlyTheTalkKeysIsToldThemAndCapturesNothing) {
    keys({"ctrl", "win"});
    EXPECT_EQ(hook.watched(), (V{"ctrl", "win"}));
    keys({"right alt"});
    EXPECT_EQ(hook.watched(), V{"right alt"}) << "read at every look";

    hook.set_sees_all_keys(false);
    std::optional<std::optional<std::vector<std::string>>> got;
    hk->start_capture([&](auto names) { got = names; });
    ASSERT_TRUE(got) << "answered at once";
    EXPECT_FALSE(*got);
    EXPECT_EQ(settings.get("hotkey"), Json::array({"right alt"}));
    std::lock_guard g(lock);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto& l) {
        return l.find("key capture: this desktop shows") != std::string::npos;
    }));
}

TEST_F(HotkeyTest, DeadHookIsReplaced) {
    keys({"f8"});
    EXPECT_EQ(hook.starts(), 1);
    hook.die();
    wait(KEEPALIVE_SECS + 0.01);
    EXPECT_TRUE(logged("key listener stopped; starting it again"));
    EXPECT_EQ(hook.starts(), 2);
    EXPECT_TRUE(hook.running());
    hook.die();
    hook.fail_start(true);
    for (int i = 0; i < 5; ++i) wait(KEEPALIVE_SECS + 0.01);
    EXPECT_EQ(count("key listener restart failed: "), 1) << "the same failure is said once, not at every try";
    EXPECT_EQ(count("key listener stopped; starting it again"), 2);
    hook.fail_start(false);
    wait(KEEPALIVE_SECS + 0.01);
    EXPECT_TRUE(hook.running());
    EXPECT_TRUE(logged("key listener running again"));
    down(vk::F1 + 7);
    EXPECT_EQ(actions(), V{"press"});
    hook.die();
    hook.fail_start(true);
    wait(KEEPALIVE_SECS + 0.01);
    EXPECT_EQ(count("key listener restart failed: "), 2) << "a new failure after running again is said";
}

TEST_F(HotkeyTest, NoWayToSeeKeysIsSaidOnce) {
    keys({"f8"});
    hook.fail_start(true);
    make();
    for (int i = 0; i < 5; ++i) wait(KEEPALIVE_SECS + 0.01);
    EXPECT_EQ(count("key listener failed: "), 1);
    EXPECT_EQ(count("key listener restart failed: "), 0);
    EXPECT_EQ(count("key listener stopped; starting it again"), 0);
    hook.fail_start(false);
    wait(KEEPALIVE_SECS + 0.01);
    EXPECT_TRUE(hook.running()) << "still tried at every look";
}

TEST_F(HotkeyTest, NoKeysSetNeverStarts) {
    keys({});
    down(vk::LCONTROL);
    down(vk::LWIN);
    EXPECT_FALSE(hk->combo_down());
    EXPECT_FALSE(hk->keys_held());
    EXPECT_EQ(actions(), V{});
}
