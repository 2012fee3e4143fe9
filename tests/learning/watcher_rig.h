// The correction watcher on a fake desktop and test time: a box, the snapshot at key-up, our
// Ctrl+V, and everything the watcher tells or asks of the program, recorded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "learning/boxes.h"
#include "learning/watcher.h"
#include "platform/fake/fake_accessibility.h"
#include "step_clock.h"
#include "support/log_lines.h"
#include "words_fixture.h"

namespace ambrel::learning {
namespace {

// The kind of the rig's own box. The tests' settings rows, `["Mousepad","text","gtk"]`, must match
// it field for field, or the box counts as a kind not seen before.
const BoxKind EDITOR{"Mousepad", "text", "gtk"};
const WhoPair ME{"7", "tok-7"};

// What a watch reported and when, in test time; `at` is compared with the t0 that paste() returns.
struct Answer {
    std::string status;
    double at = 0;
};

// Set the fields first, call make(), then paste(), script events on the clock, and call idle()
// before checking. The learner's callbacks write the records under `m`; the tests read them after
// idle(), once the learner has stopped being busy.
class Rig {
  public:
    test::StepClock clock;
    FakeTimers timers;
    FakeFocusedBox desk;
    // make() puts this box in focus, so a test that wants another one must replace it before
    // make().
    std::shared_ptr<FakeBox> box = std::make_shared<FakeBox>(1, EDITOR, "Dear team,\n");
    // Test time of the last Ctrl+V, as the learner sees it through pressed_at. A test that calls
    // watch() without paste() sets it by hand.
    std::atomic<double> pressed{0};
    std::atomic<bool> input_used{false};
    std::atomic<bool> learning_on{true};
    std::atomic<bool> takes_second{false};  // the app takes a second Ctrl+V
    std::atomic<int> repastes{0};
    std::atomic<int> notice_refusals{0};  // the notice is refused this many times first
    std::atomic<double> grab_secs{0};     // how long finding the focused box takes
    Json remembered = Json::array();
    ::ambrel::test::Lines logged;

    std::mutex m;
    WhoPair who = ME;
    std::vector<Answer> answers;
    std::vector<std::string> missed;
    std::vector<std::vector<Learned>> added;
    std::vector<std::vector<std::string>> shown;
    std::vector<Json> remembers;
    // Declared after the clock, timers, mutex and records its callbacks use, so it is destroyed
    // before them.
    std::unique_ptr<Learner> learner;

    explicit Rig(bool with_repaste = true) : with_repaste_(with_repaste) {}

    void make() {
        desk.focus(box);
        LearnerOptions o;
        o.enabled = [this] { return learning_on.load(); };
        o.who = [this] {
            std::lock_guard g(m);
            return who;
        };
        // Finding the box costs test time, not real time: the clock moves on by grab_secs before
        // the desktop is asked.
        o.grab = [this] {
            clock.advance(grab_secs.load());
            return focused_field(desk);
        };
        o.add = [this](const std::string&, const std::string&, const std::vector<Learned>& items) {
            std::lock_guard g(m);
            added.push_back(items);
            std::vector<std::string> names;
            for (auto& i : items) names.push_back(i.spelling);
            return names;
        };
        o.known = [] { return std::vector<std::string>{}; };
        o.on_learned = [this](const std::vector<std::string>& names) {
            // A refusal returns false and records nothing, so `shown` holds just the notices that
            // were accepted.
            if (notice_refusals.load() > 0) {
                --notice_refusals;
                return false;
            }
            std::lock_guard g(m);
            shown.push_back(names);
            return true;
        };
        o.on_missed = [this](const std::string& text) {
            std::lock_guard g(m);
            missed.push_back(text);
        };
        o.pressed_at = [this] { return pressed.load(); };
        o.used_input = [this] { return input_used.load(); };
        if (with_repaste_)
            o.repaste = [this](const std::string& text, double was, const std::function<bool()>& still_ok) {
                // A press made since `was` changes `pressed` and refuses the second Ctrl+V, as
                // does still_ok(). A refusal leaves the count, the press time and the box as they
                // were.
                if (was != pressed.load() || !still_ok()) return false;
                ++repastes;
                pressed = clock.now();
                if (takes_second.load()) box->set_text(box->text().value_or("") + text);
                return true;
            };
        o.about = [] { return std::string("Ctrl+V 40 ms after the keys came up"); };
        o.remembered = [this] { return remembered; };
        o.remember = [this](const Json& kinds) {
            std::lock_guard g(m);
            remembers.push_back(kinds);
        };
        o.words = &test::small_words();
        o.clock = clock.clock();
        o.timers = &timers;
        // The save runs inside the call, so `added` is filled by the time run_save returns.
        o.run_save = [](std::function<void()> fn) { fn(); };
        learner = std::make_unique<Learner>(std::move(o));
    }

    // Lets the held clock run and waits up to 10 real seconds for the learner. The ASSERT leaves
    // only idle(), so the calling test goes on after a failure.
    void idle() {
        clock.release();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (learner->busy() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(learner->busy()) << "the learner never settled";
    }

    // Keys up (snapshot), then our Ctrl+V; the app takes it or not; then the watch.
    double paste(const std::string& text, bool takes = true) {
        learner->snapshot();
        // The snapshot must be finished before the text changes, or it could not stand for the box
        // before the paste.
        idle();
        clock.advance(0.3);
        pressed = clock.now();
        if (takes) box->set_text(box->text().value_or("") + text);
        double t0 = clock.now();
        clock.hold();  // until idle(): the test scripts what happens after t0 first
        learner->watch(text, ME.first, ME.second, [this](const std::string& s) {
            std::lock_guard g(m);
            answers.push_back({s, clock.now()});
        });
        return t0;
    }
    Answer answer() {
        std::lock_guard g(m);
        // A second answer to one paste fails here too. EXPECT lets the method go on, so an empty
        // list gives a blank Answer instead of reading past the end.
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? Answer{} : answers.front();
    }

  private:
    bool with_repaste_;
};

}  // namespace
}  // namespace ambrel::learning
