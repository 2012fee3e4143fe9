/*
 * Tries two timer classes through the same after and cancel calls. The fake one is moved by
 * advance, so order and due times can be checked exactly; the threaded one runs in real time and
 * is watched through an atomic counter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/timers.h"

using namespace ambrel;

TEST(FakeTimers, RunInDueOrderAndHonourCancel) {
    FakeTimers t;
    std::vector<int> fired;
    t.after(0.3, [&] { fired.push_back(3); });
    auto id = t.after(0.2, [&] { fired.push_back(2); });
    t.after(0.1, [&] {
        fired.push_back(1);
        t.after(0.05, [&] { fired.push_back(15); });  // scheduled from a callback
    });
    t.cancel(id);
    // The callback due at 0.1 runs within this step and schedules another at 0.1 + 0.05 = 0.15,
    // past 0.12, so 15 waits for the next advance.
    t.advance(0.12);
    EXPECT_EQ(fired, (std::vector<int>{1}));
    t.advance(1.0);
    EXPECT_EQ(fired, (std::vector<int>{1, 15, 3}));
    EXPECT_EQ(t.pending(), 0u);
    t.cancel(id);  // twice: harmless
}

TEST(FakeTimers, CallbackSeesItsOwnDueTime) {
    FakeTimers t;
    double start = t.now(), seen = 0;
    t.after(0.04, [&] { seen = t.now(); });
    t.advance(1.0);
    EXPECT_NEAR(seen - start, 0.04, 1e-9);
    EXPECT_NEAR(t.now() - start, 1.0, 1e-9);
}

TEST(ThreadTimers, FiresCancelsAndSurvivesAThrowingCallback) {
    ThreadTimers t;
    std::atomic<int> fired{0};
    t.after(0.0, [] { throw std::runtime_error("boom"); });
    auto id = t.after(0.05, [&] { fired += 100; });
    t.after(0.02, [&] { fired += 1; });
    t.cancel(id);
    for (int i = 0; i < 200 && fired.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Long enough for the 0.05 s callback to run if cancel had failed; the sum would then be 101.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(fired.load(), 1);
}
