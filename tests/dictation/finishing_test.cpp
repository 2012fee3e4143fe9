#include <gtest/gtest.h>

#include <future>
#include <random>

#include "core/health.h"
#include "fakes.h"

using namespace ambrel;
using namespace ambrel::test;

namespace {

Reply reply(const char* status, const char* text = "", const char* detail = "", bool cancelled = false) {
    return Reply{status, text, cancelled, detail, ""};
}

}  // namespace

TEST(Finishing, EachReplyStatusEndsAsThePartSays) {
    struct Row {
        Reply r;
        std::string local;  // the local engine's words; "!missing" raises ModelMissing, "!fail" another error
        std::string notice;  // empty: typed
        std::string typed;
    };
    const Row rows[] = {
        {reply("ok", "Hello there."), "", "", "Hello there."},
        {reply("ok", "", "", true), "", "Cancelled", ""},
        {reply("ok", ""), "", "No words", ""},
        {reply("signed_out"), "", "Signed out", ""},
        {reply("limit", "", "Daily limit reached for today"), "", "Daily limit reached", ""},
        {reply("limit", "", "Too many tries, wait a minute"), "", "Too many tries", ""},
        {reply("limit", ""), "", "Slow down", ""},
        {reply("too_long", "", "too long"), "", "Too long", ""},
        {reply("error", "", "418 teapot"), "", "Error", ""},
        {reply("offline", "", "refused"), "hello world", "", "hello world"},
        {reply("server_error", "", "server 502"), "hello world", "", "hello world"},
        {reply("offline", "", "refused"), "!missing", "No connection", ""},
        {reply("server_error", "", "no answer in 60s"), "!missing", "Server problem", ""},
        {reply("offline", "", "refused"), "!fail", "No connection", ""},
        {reply("offline", "", "refused"), "", "No words", ""},
        {reply("offline", "", "refused"), "scratch that", "Cancelled", ""},
    };
    for (auto& row : rows) {
        Rig rig([](DictationHooks& h) {
            h.cleanup = [](const std::string& raw) -> std::optional<std::string> {
                if (raw == "scratch that") return std::nullopt;
                return raw;
            };
        });
        rig.tr.replies.push_back([r = row.r] { return r; });
        rig.tr.local_words = [w = row.local]() -> std::string {
            if (w == "!missing") throw ModelMissing("small.en");
            if (w == "!fail") throw std::runtime_error("decoder broke");
            return w;
        };
        rig.dictate();
        ASSERT_TRUE(rig.settle());
        std::string label = row.r.status + "/" + row.local;
        if (row.notice.empty()) {
            EXPECT_EQ(rig.typed_list(), std::vector<std::string>{row.typed}) << label;
            EXPECT_EQ(rig.d->state(), DONE) << label;
        } else {
            EXPECT_TRUE(rig.typed_list().empty()) << label;
            EXPECT_EQ(rig.d->warn(), row.notice) << label;
        }
        if (row.local == "!fail") {
            EXPECT_FALSE(health().entries()["local"].ok);
        }
    }
}

TEST(Finishing, OfflinePathAppliesTheRulesAndSaysWhy) {
    Rig rig([](DictationHooks& h) {
        h.lists = [](const std::string& t) { return t + "\n"; };
        h.apply_replacements = [](const std::string& t, const Json& rules) {
            return rules.empty() ? t : "[" + t + "]";
        };
        h.rules = [] { return Json::array({Json{{"say", "a"}, {"write", "b"}}}); };
    });
    rig.tr.replies.push_back([] { return reply("offline", "", "connection refused"); });
    rig.dictate();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.typed_list(), std::vector<std::string>{"[local words\n]"});
    EXPECT_TRUE(rig.logged("server can't be reached (connection refused); using the offline engine"));
    EXPECT_TRUE(rig.logged("local: \"local words\""));
    EXPECT_TRUE(rig.logged_prefix("ready in ", "s after key-up)"));
}

TEST(Finishing, LaterAnswerWaitsForTheEarlierDictation) {
    Rig rig;
    std::promise<void> open_a;
    auto gate_a = open_a.get_future().share();
    rig.tr.replies.push_back([gate_a] {
        gate_a.wait();
        return ok_reply("A");
    });
    rig.tr.replies.push_back([] { return ok_reply("B"); });
    rig.dictate();
    rig.dictate();
    ASSERT_TRUE(wait_for([&] { return rig.logged("words (test): \"B\""); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(rig.typed_list().empty()) << "B is ready but A was spoken first";
    open_a.set_value();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.typed_list(), (std::vector<std::string>{"A", "B"}));
}

TEST(Finishing, EmptySlotBetweenTwoGoodOnesIsSkipped) {
    Rig rig;
    rig.tr.replies.push_back([] { return ok_reply("one"); });
    rig.tr.replies.push_back([] { return ok_reply("two"); });
    rig.dictate();
    rig.mic.next_secs = 0.1;
    rig.dictate();  // too short: its slot is resolved empty
    rig.mic.next_secs = 1.0;
    rig.dictate();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.typed_list(), (std::vector<std::string>{"one", "two"}));
}

TEST(Finishing, SignInChangedOnTheWayDropsTheDictation) {
    Rig rig;
    std::promise<void> answer;
    auto gate = answer.get_future().share();
    rig.tr.replies.push_back([gate] {
        gate.wait();
        return ok_reply("secret words");
    });
    rig.dictate();
    {
        std::lock_guard g(rig.lock);
        rig.signed_in = {"7", "tok-b"};  // out and in again: same account, new token
    }
    answer.set_value();
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.typed_list().empty());
    EXPECT_TRUE(rig.history.empty());
    EXPECT_EQ(rig.d->warn(), "Signed out");
    EXPECT_TRUE(rig.logged("account changed while this dictation was on its way (ok); dropped"));
}

TEST(Finishing, PasteCheckDecidesTheDone) {
    {  // "missed": no Done
        Rig rig;
        rig.check_answer = "missed";
        rig.dictate();
        ASSERT_TRUE(rig.settle());
        rig.timers.advance(7.0);
        EXPECT_EQ(rig.d->state(), IDLE);
        for (auto& [s, t] : rig.states) EXPECT_NE(s, DONE);
    }
    {  // no answer: Done after CHECK_MAX, not before; the idle timer leaves Working up meanwhile
        Rig rig;
        rig.check_answer = "";
        rig.dictate();
        ASSERT_TRUE(rig.settle());
        rig.d->back_to_idle(0.1);
        rig.timers.advance(5.0);
        EXPECT_EQ(rig.d->state(), WORKING);
        rig.timers.advance(1.1);
        EXPECT_EQ(rig.d->state(), DONE);
        rig.timers.advance(1.6);
        EXPECT_EQ(rig.d->state(), IDLE);
    }
    {  // a late answer after a new dictation started shows nothing
        Checked late;
        std::mutex m;
        Rig rig([&](DictationHooks& h) {
            h.on_typed = [&](const std::string&, const std::string&, const std::string&, Checked c) {
                std::lock_guard g(m);
                late = c;
            };
        });
        rig.dictate();
        ASSERT_TRUE(rig.settle());
        rig.d->start();
        {
            std::lock_guard g(m);
            ASSERT_TRUE(late);
            late("landed");
        }
        EXPECT_EQ(rig.d->state(), LISTENING);
        rig.d->cancel();
    }
}

TEST(Finishing, KeysHeldLeavesTheWordsOnTheClipboard) {
    Rig rig;
    rig.paste_ok = false;
    rig.dictate();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.d->warn(), "Press Ctrl+V");
    EXPECT_EQ(rig.history, std::vector<std::string>{"words"}) << "kept in history all the same";
    EXPECT_EQ(health().entries()[OSTREL].detail, "keys held; text left on the clipboard");

    // In a terminal the notice names the keys that paste there.
    Rig term([](DictationHooks& h) { h.press_notice = [] { return std::string("Press Ctrl+Shift+V"); }; });
    term.paste_ok = false;
    term.dictate();
    ASSERT_TRUE(term.settle());
    EXPECT_EQ(term.d->warn(), "Press Ctrl+Shift+V");
}

TEST(Finishing, FailuresStillResolveTheSlot) {
    std::mutex m;
    std::vector<std::string> typed;
    Rig rig([&](DictationHooks& h) {
        h.type_text = [&](const std::string& t, const std::function<bool()>&, const std::function<bool()>&) -> bool {
            std::lock_guard g(m);
            typed.push_back(t);
            if (t == "boom") throw std::runtime_error("clipboard gone");
            return true;
        };
    });
    rig.tr.replies.push_back([]() -> Reply { throw std::runtime_error("upload exploded"); });
    rig.tr.replies.push_back([] { return ok_reply("boom"); });
    rig.tr.replies.push_back([] { return ok_reply("fine"); });
    rig.dictate();
    rig.dictate();
    rig.dictate();
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.logged("dictation failed: runtime_error: upload exploded"));
    EXPECT_TRUE(rig.logged("paste failed: runtime_error: clipboard gone"));
    EXPECT_EQ(typed, (std::vector<std::string>{"boom", "fine"}));
}

// Many overlapping dictations with random delays, failures and drops: typed strictly in key-up
// order, every slot consumed, and the pipeline back at rest.
TEST(Finishing, RandomisedDictationsAreTypedInKeyUpOrder) {
    std::mt19937 rng(12345);
    Rig rig;
    std::vector<std::string> expected;
    const int N = 120;
    for (int i = 0; i < N; ++i) {
        std::string text = "d" + std::to_string(i);
        int kind = static_cast<int>(rng() % 10);
        int delay_ms = static_cast<int>(rng() % 8);
        bool short_one = kind == 0;
        if (kind == 1) {
            rig.tr.replies.push_back([delay_ms]() -> Reply {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                throw std::runtime_error("random failure");
            });
        } else if (kind == 2) {
            rig.tr.replies.push_back([delay_ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                return Reply{reply_status::LIMIT, "", false, "slow", ""};
            });
        } else if (!short_one) {
            rig.tr.replies.push_back([delay_ms, text] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                return ok_reply(text);
            });
            expected.push_back(text);
        }
        rig.mic.next_secs = short_one ? 0.1 : 1.0;
        rig.quick = rng() % 2 == 0;
        rig.d->start();
        rig.d->stop();
        // Sometimes the next key-down comes during the post-roll.
        if (rng() % 3) rig.timers.advance(0.5);
    }
    rig.timers.advance(0.5);
    ASSERT_TRUE(rig.settle()) << "a slot was never resolved";
    EXPECT_EQ(rig.typed_list(), expected);
    rig.timers.advance(10.0);
    EXPECT_EQ(rig.d->finishing(), 0);
    EXPECT_EQ(rig.d->state(), IDLE);
}
