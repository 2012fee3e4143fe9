#include <mutex>

#include "core/settings.h"
#include "core/timers.h"
#include "e2e/desktop_fixture.h"
#include "hotkey/hotkey.h"
#include "platform/keys.h"
#include "platform/x11/person_keys.h"

using namespace ambrel;
using namespace ambrel::e2e;

namespace {

class HotkeyE2E : public DesktopTest {
protected:
    using V = std::vector<std::string>;
    void SetUp() override {
        DesktopTest::SetUp();
        if (HasFatalFailure()) return;
        settings_.load();  // the default talk keys: Ctrl + Win
        auto rec = [this](const char* what) {
            return [this, what] {
                std::lock_guard g(lock_);
                got_.push_back(what);
            };
        };
        hotkey_ = std::make_unique<Hotkey>(HotkeyActions{rec("press"), rec("release"), rec("cancel"), rec("lock")},
                                           HotkeyPorts{settings_, *sys_.hook, *sys_.desktop, timers_});
        hotkey_->start();
        person_ = std::make_unique<x11::PersonKeys>();
    }
    void TearDown() override {
        if (person_) {
            person_->key(vk::LWIN, false);
            person_->key(vk::LCONTROL, false);
        }
        hotkey_.reset();
    }
    void chord(bool down) {
        if (down) {
            person_->key(vk::LCONTROL, true);
            person_->key(vk::LWIN, true);
        } else {
            person_->key(vk::LWIN, false);
            person_->key(vk::LCONTROL, false);
        }
    }
    V actions() {
        std::lock_guard g(lock_);
        return got_;
    }
    bool saw(const V& want, double secs = 2.0) {
        return wait_until([&] { return actions() == want; }, secs);
    }
    void clear() {
        std::lock_guard g(lock_);
        got_.clear();
    }

    Settings settings_{dir_ / "settings.json"};
    ThreadTimers timers_;
    std::mutex lock_;
    V got_;
    std::unique_ptr<Hotkey> hotkey_;
    std::unique_ptr<x11::PersonKeys> person_;
};

}  // namespace

TEST_F(HotkeyE2E, HoldTapAndDoubleTapOfCtrlWin) {
    // Hold and let go.
    chord(true);
    EXPECT_TRUE(saw({"press"})) << testing::PrintToString(actions());
    EXPECT_TRUE(hotkey_->keys_held());
    pause(0.4);
    chord(false);
    EXPECT_TRUE(saw({"press", "release"})) << testing::PrintToString(actions());
    EXPECT_FALSE(hotkey_->keys_held());
    clear();

    // A lone tap: thrown away after the grace time.
    chord(true);
    pause(0.05);
    chord(false);
    EXPECT_TRUE(saw({"press"}));
    EXPECT_TRUE(saw({"press", "cancel"}, 2.0)) << testing::PrintToString(actions());
    clear();

    // Double-tap: hands-free; its release does nothing; one more press finishes.
    chord(true);
    pause(0.05);
    chord(false);
    pause(0.15);
    chord(true);
    EXPECT_TRUE(saw({"press", "lock"})) << testing::PrintToString(actions());
    pause(0.05);
    chord(false);
    pause(0.7);
    EXPECT_EQ(actions(), (V{"press", "lock"}));
    chord(true);
    EXPECT_TRUE(saw({"press", "lock", "release"})) << testing::PrintToString(actions());
    chord(false);
}

TEST_F(HotkeyE2E, InjectedKeysAreNotAPerson) {
    sys_.keys->key(vk::LCONTROL, true);
    sys_.keys->key(vk::LWIN, true);
    pause(0.4);
    sys_.keys->key(vk::LWIN, false);
    sys_.keys->key(vk::LCONTROL, false);
    pause(0.8);
    EXPECT_EQ(actions(), V{});
    // The same keys from the keyboard device do start.
    chord(true);
    EXPECT_TRUE(saw({"press"}));
    EXPECT_TRUE(sys_.desktop->key_down(vk::CONTROL));
    EXPECT_TRUE(sys_.desktop->modifiers_down());
    chord(false);
    EXPECT_TRUE(wait_until([&] { return !sys_.desktop->modifiers_down(); }, 1.0));
}

TEST_F(HotkeyE2E, DesktopFacts) {
    Target box(dir_ / "box.txt");
    ASSERT_NO_FATAL_FAILURE(box.start());
    EXPECT_EQ(sys_.desktop->foreground_title(), "Ambrel test target");
    EXPECT_FALSE(sys_.desktop->foreground_class().empty());
    EXPECT_TRUE(sys_.desktop->answers(1000));
    auto area = sys_.desktop->monitor_work_area();
    EXPECT_EQ(area.right - area.left, 1280);
    EXPECT_GT(area.bottom - area.top, 0);
    EXPECT_TRUE(sys_.desktop->point_on_a_monitor({5, 5}));
    EXPECT_FALSE(sys_.desktop->point_on_a_monitor({5000, 5}));
    EXPECT_TRUE(sys_.desktop->cursor_pos().has_value());
    sys_.keys->key(vk::SHIFT, true);
    sys_.keys->key(vk::SHIFT, false);
    EXPECT_LT(sys_.desktop->idle_seconds(), 1.0) << "our own key counts as input";
    EXPECT_TRUE(sys_.desktop->last_input_tick().has_value());

    std::string name = "Local\\AmbrelTest" + std::to_string(getpid());
    EXPECT_TRUE(sys_.desktop->single_instance(name));
    System other = open_system();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(other.desktop->single_instance(name, 0.6)) << "held by the first";
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_FALSE(sys_.desktop->restart_after_crash("--restarted"));
}
