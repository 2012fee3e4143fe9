#include "audio/mic.h"

#include <gtest/gtest.h>

#include "audio/fake_backend.h"
#include "audio/mic_list.h"
#include "audio/recordings.h"
#include "core/health.h"
#include "core/log.h"
#include "core/text.h"
#include "encoder/bytes.h"
#include "encoder/wav.h"
#include "support/tempdir.h"

namespace ambrel {
namespace {

std::vector<float> block_of(float v) {
    return std::vector<float>(BLOCK, v);
}

struct MicFixture : ::testing::Test {
    test::TempDir dir;
    Settings settings{dir / "settings.json"};
    test::FakeBackend audio;
    double t = 100.0;
    std::vector<Block> fed;
    std::vector<std::string> problems;
    std::vector<std::string> lines;
    LogTap tap{[this](const std::string& l) { lines.push_back(l); }};
    std::unique_ptr<Mic> mic;

    MicFixture() {
        audio.devs = {{0, "Built-in mic", "ALSA", 2}, {1, "USB mic", "ALSA", 1}, {2, "Speakers", "ALSA", 0}};
        audio.default_index = 0;
    }
    void make() {
        MicOptions o;
        o.backend = &audio;
        o.settings = &settings;
        o.now = [this] { return t; };
        o.nanny = false;
        o.wall = [] { return std::time_t(1700000000); };
        o.guard = [this](const std::string& uid, const std::string& tok,
                         const std::function<void(const std::filesystem::path&)>& write) {
            if (uid == "7" && tok == "good") write(dir / "accounts" / "7");
        };
        mic = std::make_unique<Mic>([this](const Block& b) { fed.push_back(b); },
                                    [this](const std::string& p) { problems.push_back(p); }, o);
    }
    bool logged(const std::string& prefix) const {
        for (auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    HealthEntry mic_health() { return health().entries()["mic"]; }
};

TEST_F(MicFixture, PrerollThenEveryBlockWithNoneBetween) {
    make();
    ASSERT_TRUE(mic->open());
    for (int i = 0; i < 50; ++i) audio.deliver(block_of(static_cast<float>(i) / 100));
    auto pre = mic->start();
    ASSERT_TRUE(pre.has_value());
    ASSERT_EQ(pre->size(), static_cast<std::size_t>(PREROLL));
    EXPECT_FLOAT_EQ(pre->front()[0], 0.15f);  // the newest 35 of 50
    EXPECT_FLOAT_EQ(pre->back()[0], 0.49f);
    audio.deliver(block_of(-0.6f));
    audio.deliver(block_of(0.2f), /*late=*/true);
    EXPECT_EQ(fed.size(), 2u);
    EXPECT_FLOAT_EQ(mic->level(), 0.2f);
    EXPECT_EQ(mic->blocks().size(), static_cast<std::size_t>(PREROLL + 2));
    Recording r = mic->stop();
    EXPECT_EQ(r.samples.size(), static_cast<std::size_t>((PREROLL + 2) * BLOCK));
    EXPECT_FLOAT_EQ(r.samples[PREROLL * BLOCK], -0.6f);
    EXPECT_DOUBLE_EQ(r.secs, (PREROLL + 2) * 0.02);
    EXPECT_NEAR(r.peak, 0.6, 1e-6);  // the pre-roll's 0.49 is not counted, the -0.6 is
    EXPECT_TRUE(logged("mic: 1 blocks arrived late during that recording"));

    // Straight after a stop the pre-roll is empty: nothing of the last recording repeats.
    auto again = mic->start();
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->empty());
    for (int i = 0; i < 10; ++i) audio.deliver(block_of(0.0f));
    Recording silent = mic->stop();
    EXPECT_DOUBLE_EQ(silent.secs, 0.2);
    EXPECT_EQ(silent.peak, 0.0);
    EXPECT_FALSE(logged("mic: 0 blocks"));
}

TEST_F(MicFixture, PartBlocksFromTheLayerAreGatheredIntoWholeBlocks) {
    make();
    ASSERT_TRUE(mic->open());
    ASSERT_TRUE(mic->start());
    std::vector<float> x(1000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) / 1000;
    audio.deliver(std::vector<float>(x.begin(), x.begin() + 100));
    audio.deliver(std::vector<float>(x.begin() + 100, x.begin() + 700), /*late=*/true);
    audio.deliver(std::vector<float>(x.begin() + 700, x.end()));
    ASSERT_EQ(fed.size(), 3u);  // 960 of 1000 samples make three blocks; 40 wait for more
    for (const Block& b : fed) EXPECT_EQ(b.size(), static_cast<std::size_t>(BLOCK));
    EXPECT_FLOAT_EQ(fed[1][0], x[320]);
    EXPECT_FLOAT_EQ(fed[2][319], x[959]);
    Recording r = mic->stop();
    EXPECT_EQ(r.samples, std::vector<float>(x.begin(), x.begin() + 960));
    EXPECT_DOUBLE_EQ(r.secs, 0.06);
    EXPECT_TRUE(logged("mic: 1 blocks arrived late during that recording"));
}

TEST_F(MicFixture, ChoosingFallingBackAndFailing) {
    make();
    settings.set("mic", "USB mic");
    ASSERT_TRUE(mic->open());
    EXPECT_EQ(audio.opened_device, 1);
    EXPECT_FALSE(mic->fallback());
    EXPECT_EQ(mic_health().detail, "USB mic");

    audio.refuse = {1};  // found but will not open
    ASSERT_TRUE(mic->open());
    EXPECT_EQ(audio.opened_device, 0);
    EXPECT_TRUE(mic->fallback());
    EXPECT_TRUE(logged("mic (chosen) failed: "));
    EXPECT_TRUE(logged("chosen mic would not open; using the default mic"));
    EXPECT_EQ(mic_health().detail, "default (chosen mic would not open)");

    settings.set("mic", "Headset");  // not listed at all
    lines.clear();
    mic->close();
    ASSERT_TRUE(mic->open());
    EXPECT_FALSE(logged("chosen mic not found"));  // already on the fallback: said once
    EXPECT_EQ(mic->current_mic_name(), "Headset");

    settings.set("mic", "");
    audio.refuse = {0};
    EXPECT_FALSE(mic->open());
    EXPECT_EQ(mic->failures(), 1);
    EXPECT_FALSE(mic_health().ok);
    EXPECT_EQ(mic_health().detail, "could not open the microphone");
    EXPECT_TRUE(logged("mic (default) failed: "));
    EXPECT_FALSE(mic->start().has_value());  // "No mic"
    EXPECT_EQ(mic->failures(), 2);

    audio.default_index = -1;
    audio.refuse = {};
    EXPECT_FALSE(mic->open());
    EXPECT_EQ(mic->current_mic_name(), "no microphone");
}

TEST_F(MicFixture, ChosenMissingIsNotedAndTakenBackWhenItReturns) {
    settings.set("mic", "Headset");
    make();
    ASSERT_TRUE(mic->open());
    EXPECT_TRUE(logged("chosen mic not found; using the default mic"));
    EXPECT_EQ(mic_health().detail, "default (chosen mic not found)");
    EXPECT_TRUE(mic->fallback());

    audio.devs.push_back({3, "Headset", "ALSA", 1});
    t += 3;
    audio.deliver(block_of(0));
    mic->nanny_pass();  // not yet 15 s on the fallback
    EXPECT_TRUE(mic->fallback());
    t += 13;
    audio.deliver(block_of(0));
    mic->nanny_pass();
    EXPECT_TRUE(logged("the chosen mic is back; switching to it"));
    EXPECT_FALSE(mic->fallback());
    EXPECT_EQ(audio.opened_device, 3);
}

TEST_F(MicFixture, NannyReportsALostMicReopensAndReportsRecovery) {
    make();
    mic->nanny_pass();  // never opened: nothing to look after
    EXPECT_EQ(audio.opens, 0);
    ASSERT_TRUE(mic->open());
    audio.deliver(block_of(0));
    t += 1;
    mic->nanny_pass();
    EXPECT_TRUE(problems.empty());

    // Blocks stop arriving: lost, told once, reopened each pass.
    t += 2.5;
    mic->nanny_pass();
    ASSERT_EQ(problems, std::vector<std::string>{"Mic lost"});
    EXPECT_TRUE(logged("mic silent or gone; reopening"));
    int opens = audio.opens;
    t += 3;  // the reopened stream delivers nothing either
    mic->nanny_pass();
    EXPECT_EQ(problems.size(), 1u);
    EXPECT_EQ(audio.opens, opens + 1);

    audio.deliver(block_of(0.1f));
    t += 1;
    mic->nanny_pass();
    EXPECT_EQ(problems, (std::vector<std::string>{"Mic lost", ""}));

    // A stream that ended on its own is lost at once.
    audio.end_stream();
    t += 0.5;
    mic->nanny_pass();
    EXPECT_EQ(problems.back(), "Mic lost");
}

TEST_F(MicFixture, AfterFiveFailedOpensTheNannyRetriesEveryThirtySeconds) {
    make();
    ASSERT_TRUE(mic->open());
    audio.refuse = {0};
    audio.default_index = 0;
    int opens = audio.opens;
    for (int i = 0; i < 5; ++i) {
        t += 3;
        mic->nanny_pass();
    }
    EXPECT_EQ(audio.opens - opens, 5);
    EXPECT_EQ(mic->failures(), 5);
    t += 3;
    mic->nanny_pass();
    EXPECT_EQ(audio.opens - opens, 5);  // waits 30 s now
    t += 28;
    mic->nanny_pass();
    EXPECT_EQ(audio.opens - opens, 6);
}

TEST_F(MicFixture, ADeviceChangeRescansAndReopensButNotWhileRecording) {
    make();
    ASSERT_TRUE(mic->open());
    audio.deliver(block_of(0));
    ASSERT_TRUE(mic->start());
    audio.live = 2;
    t += 1;
    mic->nanny_pass();
    EXPECT_EQ(audio.rescans, 0);
    mic->stop();
    mic->nanny_pass();
    EXPECT_EQ(audio.rescans, 1);
    EXPECT_TRUE(logged("recording devices changed; reopening the mic"));
    EXPECT_TRUE(audio.streaming());
    mic->nanny_pass();
    EXPECT_EQ(audio.rescans, 1);          // remembered
    EXPECT_FALSE(mic->rescan_devices());  // never under an open stream
}

TEST_F(MicFixture, TonesRespectTheSoundsSettingAndFailuresAreLogged) {
    make();
    mic->play_start_tone();
    mic->play_stop_tone();
    ASSERT_EQ(audio.played.size(), 2u);
    EXPECT_EQ(audio.played[0].size(), 1920u);
    settings.set("sounds", false);
    mic->play_start_tone();
    EXPECT_EQ(audio.played.size(), 2u);
    settings.set("sounds", true);
    audio.refuse_play = true;
    mic->play_start_tone();
    EXPECT_TRUE(logged("sound failed: "));
}

TEST_F(MicFixture, LearnedLevelsAreKeptPerMicrophoneName) {
    make();
    EXPECT_DOUBLE_EQ(mic->learn(std::vector<float>(8000, 0.05f)), 0.05);
    EXPECT_DOUBLE_EQ(settings.get("mic_levels")["Built-in mic"].get<double>(), 0.05);
    EXPECT_DOUBLE_EQ(mic->learned_gain(), 2.5);
    settings.set("mic", "USB mic");
    EXPECT_DOUBLE_EQ(mic->learned_gain(), 1.0);
    audio.default_index = -1;
    settings.set("mic", "");
    mic->learn(std::vector<float>(8000, 0.01f));
    EXPECT_DOUBLE_EQ(settings.get("mic_levels")["default"].get<double>(), 0.01);
}

TEST_F(MicFixture, SavingGoesThroughTheGuardAndKeepsTheNewestThirty) {
    make();
    std::vector<float> x = {0.5f, -0.25f};
    mic->save(x, "7", "stale");  // the sign-in changed: nothing is written
    EXPECT_FALSE(std::filesystem::exists(dir / "accounts" / "7"));
    mic->save(x, "7", "good");
    auto folder = dir / "accounts" / "7";
    EXPECT_EQ(test::read_bytes(folder / "last.wav"), wav(x));
    std::size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(folder / "recordings")) {
        (void)e;
        ++n;
    }
    EXPECT_EQ(n, 1u);

    test::TempDir other;
    std::filesystem::create_directories(other / "recordings");
    for (int i = 0; i < 31; ++i)
        test::write_text(other.path() / "recordings" / strf("20200101-0000%02d.wav", i), "x");
    test::write_text(other.path() / "recordings" / "notes.txt", "kept");
    keep_recording(other.path(), x, 1700000000);
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(other / "recordings"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 31u);  // 30 recordings and the text file
    EXPECT_EQ(names[0], "20200101-000002.wav");
    EXPECT_TRUE(std::filesystem::exists(other.path() / "last.wav"));
    EXPECT_EQ(names.back(), "notes.txt");
    // Two in the same second share the name: the later replaces the earlier.
    keep_recording(other.path(), {0.1f}, 1700000000);
    EXPECT_EQ(test::read_bytes(other.path() / "last.wav"), wav({0.1f}));
#ifndef _WIN32
    // A new recordings folder and its files are this user's alone.
    test::TempDir fresh;
    keep_recording(fresh.path(), {0.1f}, 1700000000);
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(fresh / "recordings").permissions() & fs::perms::all, fs::perms(0700));
    for (auto& e : fs::directory_iterator(fresh / "recordings"))
        EXPECT_EQ(e.status().permissions() & fs::perms::all, fs::perms(0600)) << e.path();
#endif

    MicOptions o;
    o.backend = &audio;
    o.settings = &settings;
    o.nanny = false;
    Mic no_store({}, {}, o);
    no_store.save(x, "7", "good");
    EXPECT_TRUE(logged("save recording failed: "));
}

TEST(MicList, RanksHostsAndTakesEachNameOnce) {
    std::vector<AudioDevice> devs = {
        {0, "Microsoft Sound Mapper - Input", "MME", 2},
        {1, "Mic (USB)", "Windows DirectSound", 1},
        {2, "Mic (USB)", "MME", 1},
        {3, "Line In", "Windows WASAPI", 2},
        {4, "Primary Sound Capture Driver", "Windows DirectSound", 2},
        {5, "Speakers", "MME", 0},
        {6, "Webcam mic", "Windows DirectSound", 1},
    };
    auto mics = list_mics(devs, {"MME", "Windows DirectSound"});
    std::vector<std::pair<int, std::string>> want = {{2, "Mic (USB)"}, {6, "Webcam mic"}};
    EXPECT_EQ(mics, want);
}

}  // namespace
}  // namespace ambrel
