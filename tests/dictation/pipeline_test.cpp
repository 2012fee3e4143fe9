#include <gtest/gtest.h>

#include "dictation/levels.h"
#include "fakes.h"

using namespace ambrel;
using namespace ambrel::test;

TEST(Pipeline, KeyDownDuringPostRollHandsThePreviousOneOverFirst) {
    Rig rig;
    rig.tr.replies.push_back([] { return ok_reply("first"); });
    rig.tr.replies.push_back([] { return ok_reply("second"); });
    rig.d->start();
    rig.d->stop();  // post-roll running
    EXPECT_EQ(rig.mic.event_list(), (std::vector<std::string>{"start"}));
    rig.d->start();  // hands the first over, then opens the mic again
    EXPECT_EQ(rig.mic.event_list(), (std::vector<std::string>{"start", "stop", "start"}));
    EXPECT_EQ(rig.d->gen(), 2);
    EXPECT_EQ(rig.d->state(), LISTENING);
    rig.d->stop();
    rig.timers.advance(0.5);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.typed_list(), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(rig.logged("key down -> listening (gain x1.00)"));
}

TEST(Pipeline, PostRollRecordsFourHundredMillisecondsThenHandsOver) {
    Rig rig;
    rig.d->start();
    rig.d->stop();
    rig.timers.advance(0.36);
    EXPECT_EQ(rig.mic.event_list().size(), 1u) << "still recording the post-roll";
    rig.timers.advance(0.05);
    EXPECT_EQ(rig.mic.event_list().size(), 2u);
    EXPECT_TRUE(rig.logged("key up -> 1.0s audio, peak 0.500, gain x1.00, 0.40s after key-up recorded"));
    ASSERT_TRUE(rig.settle());
}

TEST(Pipeline, QuickPathHandsOverInsideTheKeyUp) {
    Rig rig;
    rig.quick = true;
    rig.d->start();
    rig.d->stop();
    EXPECT_EQ(rig.mic.event_list(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_TRUE(rig.logged("key up -> 1.0s audio, peak 0.500, gain x1.00, had stopped talking: sent at once"));
    ASSERT_TRUE(rig.settle());
}

TEST(Pipeline, DroppedRecordingsTellTheirNoticeAndDiscardTheEncoder) {
    struct Row {
        double secs, peak;
        const char* notice;
    };
    const Row rows[] = {{0.2, 0.001, "Too short"}, {0.29, 0.9, "Too short"}, {1.0, 0.004, "No sound"}};
    for (auto& r : rows) {
        Rig rig;
        rig.mic.next_secs = r.secs;
        rig.mic.next_peak = r.peak;
        rig.quick = true;
        rig.d->start();
        rig.d->stop();
        EXPECT_EQ(rig.d->warn(), r.notice);
        EXPECT_EQ(rig.tr.events.back(), "discard");
        ASSERT_TRUE(rig.settle());
        EXPECT_TRUE(rig.typed_list().empty());
        rig.timers.advance(2.0);
        EXPECT_EQ(rig.d->state(), IDLE);
    }
}

TEST(Pipeline, CapStopsOnlyItsOwnDictationAndKeepsThePostRoll) {
    Rig rig;
    rig.quick = true;  // the cap never asks the check
    rig.d->start();
    rig.timers.advance(MAX_SECS);
    EXPECT_FALSE(rig.d->recording());
    EXPECT_EQ(rig.d->state(), WARN);
    EXPECT_EQ(rig.d->warn(), CAP_NOTICE);
    EXPECT_EQ(rig.mic.event_list().size(), 1u) << "the post-roll is recorded";
    rig.timers.advance(0.5);
    EXPECT_TRUE(rig.logged_prefix("time limit -> 1.0s audio, peak 0.500, gain x1.00", "x1.00"));
    ASSERT_TRUE(rig.settle());

    // A cap for an older dictation does nothing to the one recording now.
    rig.d->start();
    long now = rig.d->gen();
    rig.d->stop(CAP_NOTICE, now - 1);
    EXPECT_TRUE(rig.d->recording());
    rig.d->cancel();
}

TEST(Pipeline, CancelTapAndHandsFree) {
    Rig rig;
    rig.d->cancel();  // nothing recording: nothing happens
    rig.d->stop();
    EXPECT_TRUE(rig.mic.event_list().empty());
    EXPECT_EQ(rig.stopped, 0);

    rig.d->start();
    rig.d->hands_free_on();
    rig.d->hands_free_on();
    EXPECT_TRUE(rig.d->hands_free());
    int locks = 0;
    for (auto& l : rig.logs) locks += l == "double-tap -> hands-free";
    EXPECT_EQ(locks, 1);
    rig.d->cancel();
    EXPECT_EQ(rig.d->state(), IDLE);
    EXPECT_FALSE(rig.d->hands_free());
    EXPECT_EQ(rig.tr.events.back(), "discard");
    EXPECT_EQ(rig.d->finishing(), 0) << "a cancel reserves no slot";
    EXPECT_TRUE(rig.logged("tap -> nothing"));
    EXPECT_EQ(rig.stopped, 1);
}

TEST(Pipeline, GateAndMissingMicRefuseTheStart) {
    Rig rig;
    rig.gate_notice = "Sign in first";
    rig.d->start();
    EXPECT_EQ(rig.d->warn(), "Sign in first");
    EXPECT_EQ(rig.stopped, 1);
    EXPECT_EQ(rig.blocked, 1);
    EXPECT_FALSE(rig.d->recording());

    Rig nomic;
    nomic.mic.present = false;
    nomic.d->start();
    EXPECT_EQ(nomic.d->warn(), "No mic");
    EXPECT_EQ(nomic.stopped, 1);
    EXPECT_EQ(nomic.d->gen(), 0);
}

TEST(Pipeline, NoticeRules) {
    Rig rig;
    EXPECT_TRUE(rig.d->notice("Learned: Quillmark"));
    EXPECT_FALSE(rig.d->notice("Learned: Other")) << "another notice is up";
    rig.timers.advance(2.1);
    EXPECT_EQ(rig.d->state(), IDLE);

    rig.d->start();
    EXPECT_FALSE(rig.d->notice("Learned: X"));
    rig.d->warn_and_reset("Mic lost");
    EXPECT_EQ(rig.d->state(), LISTENING) << "a notice never covers the listening pill";
    EXPECT_TRUE(rig.logged("-> Mic lost"));
    rig.tr.replies.push_back([] { return ok_reply("w"); });
    rig.d->stop();
    EXPECT_FALSE(rig.d->notice("Learned: X")) << "finishing";
    rig.timers.advance(0.5);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.d->state(), DONE);
    EXPECT_FALSE(rig.d->notice("Learned: X")) << "Done is up";
}

TEST(Pipeline, EarlyBlocksReachTheTranscriberInOrder) {
    // A block arriving while the microphone starts is held and passed on after the pre-roll.
    FakeMic* mic_ptr = nullptr;
    Dictation* d_ptr = nullptr;
    struct EarlyMic : FakeMic {
        std::function<void()> during_start;
        std::optional<std::vector<Block>> start() override {
            if (during_start) during_start();
            return FakeMic::start();
        }
    };
    EarlyMic mic;
    FakeTranscriber tr;
    FakeTimers timers;
    Dictation d(mic, tr, timers, {});
    mic_ptr = &mic;
    d_ptr = &d;
    mic.during_start = [&] { d_ptr->feed(Block(320, 0.25f)); };
    d.start();
    d.feed(Block(320, 0.5f));
    ASSERT_EQ(tr.fed.size(), 2u);
    EXPECT_EQ(tr.fed[0], 0.25f);
    EXPECT_EQ(tr.fed[1], 0.5f);
    EXPECT_EQ(tr.events.front(), "begin 1");
    (void)mic_ptr;
    d.cancel();
}

TEST(Levels, SpeechLevelAndQuietTail) {
    std::vector<Block> blocks;
    for (int i = 0; i < 10; ++i) blocks.push_back(Block(320, static_cast<float>(i) / 10));
    EXPECT_NEAR(speech_level(blocks), 0.8, 1e-6);  // the element at floor(0.9 * 10) - 1
    EXPECT_NEAR(speech_level({Block(320, 0.3f)}), 0.3, 1e-6);
    EXPECT_EQ(speech_level({}), 0.0);

    std::vector<Block> tail(8, Block(320, 0.01f));
    EXPECT_TRUE(quiet_tail(tail, 8, 0.1));    // 0.01 < 0.025
    EXPECT_FALSE(quiet_tail(tail, 8, 0.03));  // 0.01 >= max(0.0075, 0.002)
    EXPECT_FALSE(quiet_tail(std::vector<Block>(7, Block(320, 0.0f)), 8, 0.1)) << "too few blocks";
}
