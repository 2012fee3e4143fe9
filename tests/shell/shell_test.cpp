#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/log.h"
#include "shell/args.h"
#include "shell/autostart.h"
#include "shell/sync_loop.h"
#include "shell/ui_queue.h"
#include "shell/watchdog.h"

using namespace ambrel;

namespace {

// The window thread beats every 0.5 s except while blocked; the watchdog passes every 2 s.
struct FreezeRun {
    double t = 0;
    std::vector<std::pair<double, std::string>> reports;
    std::vector<double> restarts;  // times
    double jump_at = -1, jump_by = 0;  // the PC sleeps once
    Watchdog dog;
    explicit FreezeRun(double grace = 0)
        : dog(WatchdogDeps{[this] { return t; },
                           [this](double s) {
                               if (jump_at >= 0 && t >= jump_at) {
                                   t += jump_by;
                                   jump_at = -1;
                               }
                               t += s;
                           },
                           [] { return std::string("2026-12-20 10:00:00"); },
                           [this](const std::string& h) { reports.emplace_back(t, h); },
                           [this](double) { restarts.push_back(t); }, grace}) {}
    void run(double block_from, double block_to, double until) {
        while (t < until) {
            if (t < block_from || t >= block_to) dog.beat();
            dog.pass();
        }
    }
};

}  // namespace

TEST(Watchdog, ShortFreezeLeavesOneReport) {
    FreezeRun r;
    r.run(10, 20, 60);
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0].second, "2026-12-20 10:00:00 window thread frozen for 8s; thread stacks:");
    EXPECT_TRUE(r.restarts.empty());
}

TEST(Watchdog, LongFreezeStartsAgainAfterItsCount) {
    FreezeRun r;
    r.run(10, 200, 120);
    ASSERT_EQ(r.reports.size(), 1u) << "once per freeze";
    // The last beat was at 8 s: noticed on the first pass past 6 s, restarted 60 counted seconds later.
    EXPECT_NEAR(r.reports[0].first - 8, 8, 0.01);
    ASSERT_FALSE(r.restarts.empty());
    EXPECT_NEAR(r.restarts[0] - 8, 66, 0.01);
}

TEST(Watchdog, SleepResetsAndRestartedCopiesWait) {
    FreezeRun asleep;
    asleep.jump_at = 40;
    asleep.jump_by = 3600;
    asleep.run(10, 1e9, 90);
    EXPECT_TRUE(asleep.restarts.empty()) << "the count starts again after waking";

    FreezeRun restarted(RESTARTED_GRACE);
    restarted.run(0, 1e9, 590);
    EXPECT_TRUE(restarted.restarts.empty());
    restarted.run(0, 1e9, 700);
    EXPECT_FALSE(restarted.restarts.empty());
}

TEST(UiQueue, DrainsFiftyInOrderAndSurvivesFailures) {
    UiQueue q;
    std::vector<std::string> logs;
    LogTap tap([&](const std::string& l) { logs.push_back(l); });
    std::vector<int> ran;
    q.call([] { throw std::runtime_error("widget gone"); });
    for (int i = 0; i < 60; ++i) q.call([&, i] { ran.push_back(i); });
    EXPECT_EQ(q.drain(), 50);
    EXPECT_EQ(ran.size(), 49u);
    EXPECT_EQ(ran.front(), 0);
    EXPECT_EQ(q.drain(), 11);
    EXPECT_EQ(ran.back(), 59);
    EXPECT_EQ(logs, std::vector<std::string>{"window task failed: runtime_error: widget gone"});
}

TEST(UiQueue, WakesOnlyWhenWorkArrivesInAnEmptyQueue) {
    UiQueue q;
    int wakes = 0;
    q.set_wake([&] { ++wakes; });
    q.call([] {});
    q.call([] {});
    EXPECT_EQ(wakes, 1);
    q.drain();
    q.call([&q] { q.call([] {}); });  // work queued by work wakes again
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(q.drain(), 2);
    EXPECT_EQ(wakes, 3);
}

TEST(SyncLoop, PassesByAccountState) {
    std::string state = "connecting";
    bool loaded = true, resolved = false, pulled_history = false;
    std::vector<std::string> calls;
    SyncLoop loop(SyncLoopDeps{
        [&] { return state; }, [&] { return loaded; },
        [&] {
            calls.push_back("resolve");
            return resolved;
        },
        [&] { calls.push_back("lists"); }, [&] { calls.push_back("upload"); },
        [&] {
            calls.push_back("history");
            return pulled_history;
        },
        [&](const std::string& s) { calls.push_back("state " + s); }, [&] { calls.push_back("redraw"); },
        [](double, const std::atomic<bool>&) {}});
    EXPECT_EQ(loop.pass(), SYNC_RETRY);
    loaded = false;
    EXPECT_EQ(loop.pass(), SYNC_RETRY);
    loaded = true;
    state = "ready";
    pulled_history = true;
    EXPECT_EQ(loop.pass(), SYNC_EVERY);
    EXPECT_EQ(calls, (std::vector<std::string>{"state connecting", "resolve", "state ready", "lists", "upload",
                                               "history", "redraw"}));
}

TEST(StartupSwitch, TheLastFlickWins) {
    std::atomic<bool> on{false};
    std::atomic<int> applied{0};
    StartupSwitch sw(
        [&](bool v) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            on = v;
            ++applied;
        },
        [&] { return on.load(); });
    sw.set(true);
    sw.set(false);
    sw.set(true);
    sw.wait_idle();
    EXPECT_TRUE(sw.enabled());
    EXPECT_LE(applied.load(), 3);
}

TEST(Args, AnyOrderAndAnythingElseRefused) {
    Args a = parse_args({"--show", "--restarted"});
    EXPECT_TRUE(a.show);
    EXPECT_TRUE(a.restarted);
    EXPECT_FALSE(a.startup);
    EXPECT_EQ(a.error, "");
    struct Case {
        std::vector<std::string> argv;
        std::string error;
    } cases[] = {{{"--bogus"}, "unknown option --bogus"},
                 {{"--show", "x", "--restarted"}, "unexpected argument x"},
                 {{"-x", "--help"}, "unknown option -x"},
                 {{"--show=1"}, "unknown option --show=1"}};
    for (auto& c : cases) EXPECT_EQ(parse_args(c.argv).error, c.error) << c.argv[0];
}

TEST(Shell, HelpVersionAndTheMissingDisplay) {
    for (const char* h : {"--help", "-h"}) EXPECT_TRUE(parse_args({h}).help);
    for (const char* v : {"--version", "-V"}) EXPECT_TRUE(parse_args({v}).version);
    EXPECT_FALSE(parse_args({"--show"}).help);
    EXPECT_NE(usage_text().find("--show"), std::string::npos);
    struct Case {
        const char* platform;  // QT_QPA_PLATFORM; nullptr: unset
        bool desktop;
        bool refused;
    } cases[] = {{nullptr, false, true}, {nullptr, true, false}, {"xcb", false, true},
                 {"offscreen", false, false}, {"", false, true}};
    const char* was = std::getenv("QT_QPA_PLATFORM");
    std::string saved = was ? was : "";
    for (auto& c : cases) {
        if (c.platform)
            setenv("QT_QPA_PLATFORM", c.platform, 1);
        else
            unsetenv("QT_QPA_PLATFORM");
        EXPECT_EQ(needs_display_but_has_none(c.desktop), c.refused) << (c.platform ? c.platform : "unset");
    }
    if (was)
        setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
    else
        unsetenv("QT_QPA_PLATFORM");
}
