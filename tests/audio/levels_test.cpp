#include "audio/levels.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/noise_filter.h"
#include "audio/tones.h"
#include "core/log.h"
#include "support/tempdir.h"

namespace ambrel {
namespace {

TEST(Levels, GainForIsCappedAndNeverLowers) {
    struct Case {
        double level, gain;
    } cases[] = {{0.01, 12.0}, {0.25, 1.0}, {0.05, 2.5}, {0.0, 1.0}, {-1.0, 1.0}, {NAN, 1.0}, {0.125, 1.0}};
    for (auto c : cases) EXPECT_DOUBLE_EQ(gain_for(c.level), c.gain) << c.level;
}

TEST(Levels, AmplifyAndTheSoftLimiter) {
    std::vector<float> x = {0.5f, -0.5f, 0.1f};
    const float* data = x.data();
    std::vector<float> same = amplify(std::move(x), 1.0);
    EXPECT_EQ(same.data(), data);  // gain 1: the very same samples, untouched
    EXPECT_EQ(same, (std::vector<float>{0.5f, -0.5f, 0.1f}));

    std::vector<float> y = amplify({0.5f, -0.5f, 0.1f}, 2.0);
    EXPECT_NEAR(y[0], 0.8936, 1e-4);
    EXPECT_NEAR(y[1], -0.8936, 1e-4);
    EXPECT_FLOAT_EQ(y[2], 0.2f);

    std::vector<float> z = soft_limit({0.6f, -0.6f, 5.0f, -100.0f, 0.61f});
    EXPECT_FLOAT_EQ(z[0], 0.6f);  // the knee itself is left alone
    EXPECT_FLOAT_EQ(z[1], -0.6f);
    EXPECT_LE(z[2], CEILING);
    EXPECT_GT(z[2], 0.96);
    EXPECT_GE(z[3], -CEILING);
    EXPECT_GT(z[4], 0.6f);
    EXPECT_LT(z[4], 0.61f);
}

TEST(Levels, LoudLevelIsTheNinetiethPercentileOfFiftyMsBlocks) {
    EXPECT_EQ(loud_level(std::vector<float>(799, 0.5f)), 0.0);
    // Ten 50 ms blocks at amplitudes 0.01..0.10 (RMS of a constant is its value): position 8.1.
    std::vector<float> x;
    for (int b = 1; b <= 10; ++b) x.insert(x.end(), 800, static_cast<float>(b * 0.01));
    x.insert(x.end(), 500, 1.0f);  // a part block at the end is not counted
    EXPECT_NEAR(loud_level(x), 0.09 + 0.1 * 0.01, 1e-6);
}

TEST(Levels, LearningFoldsRecordingsIntoTheMicLevelAndSavesIt) {
    test::TempDir dir;
    Settings s(dir / "settings.json");
    EXPECT_EQ(learned_level(s, "USB mic"), 0.0);
    EXPECT_DOUBLE_EQ(learn(s, std::vector<float>(8000, 0.05f), "USB mic"), 0.05);
    EXPECT_DOUBLE_EQ(learn(s, std::vector<float>(8000, 0.1f), "USB mic"), 0.065);
    EXPECT_DOUBLE_EQ(learned_gain(s, "USB mic"), 0.125 / 0.065);
    // Too quiet to teach anything.
    EXPECT_DOUBLE_EQ(learn(s, std::vector<float>(8000, 0.001f), "USB mic"), 0.065);
    EXPECT_EQ(learned_level(s, "Other"), 0.0);

    Settings again(dir / "settings.json");
    again.load();
    EXPECT_DOUBLE_EQ(learned_level(again, "USB mic"), 0.065);

    s.set("mic_levels", Json::object({{"USB mic", "loud"}}));
    EXPECT_EQ(learned_level(s, "USB mic"), 0.0);

    // A settings file that cannot be written: the level is still learned, the failure logged.
    Settings nowhere(dir / "missing" / "settings.json");
    std::vector<std::string> lines;
    LogTap tap([&](const std::string& l) { lines.push_back(l); });
    EXPECT_DOUBLE_EQ(learn(nowhere, std::vector<float>(8000, 0.05f), "m"), 0.05);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("could not save the mic level: ", 0), 0u);
}

TEST(Tones, ShapeAndPitch) {
    for (double f : {TONE_START, TONE_STOP}) {
        std::vector<float> t = make_tone(f);
        ASSERT_EQ(t.size(), 1920u);
        EXPECT_EQ(t[0], 0.0f);
        float peak = 0;
        int crossings = 0;
        for (std::size_t i = 0; i < t.size(); ++i) {
            peak = std::max(peak, std::fabs(t[i]));
            if (i && (t[i - 1] < 0) != (t[i] < 0)) ++crossings;
        }
        EXPECT_LE(peak, 0.025f);
        EXPECT_GT(peak, 0.024f);
        EXPECT_NEAR(crossings, 2 * f * 0.12, 3);
        // The fade: 1 ms in, the envelope is 0.2.
        EXPECT_LE(std::fabs(t[16]), 0.025f * 0.2f + 1e-6f);
    }
}

}  // namespace
}  // namespace ambrel

namespace ambrel {
namespace {

TEST(AudioNoise, OnlyTheAudioLayersOwnLinesAreDropped) {
    const char* noise[] = {
        "ALSA lib pcm.c:2664:(snd_pcm_open_noupdate) Unknown PCM cards.pcm.rear\n",
        "Cannot connect to server socket err = No such file or directory\n",
        "jack server is not running or cannot be started\n",
        "Expression 'PaAlsaStream_WaitForFrames( stream, &framesAvail, &xrun )' failed in "
        "'src/hostapi/alsa/pa_linux_alsa.c', line: 4285\n",
    };
    for (const char* l : noise) EXPECT_TRUE(audio_noise_line(l)) << l;
    const char* kept[] = {"terminate called after throwing an instance of 'std::runtime_error'\n",
                          "Expression 'x > 0' failed in 'main.cpp'\n", "ambrel-cli mics: the audio layer did not start\n", ""};
    for (const char* l : kept) EXPECT_FALSE(audio_noise_line(l)) << l;
}

}  // namespace
}  // namespace ambrel
