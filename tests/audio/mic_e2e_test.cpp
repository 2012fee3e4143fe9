// The real microphone on a private sound server with a virtual microphone fed by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "audio/mic.h"
#include "encoder/ogg_decode.h"
#include "encoder/wav.h"
#include "encoder/bytes.h"
#include "support/tempdir.h"

namespace ambrel {
namespace {

using namespace std::chrono_literals;

std::string source_dir() { return std::getenv("AMBREL_SOURCE_DIR") ? std::getenv("AMBREL_SOURCE_DIR") : "."; }

class VirtualMic : public ::testing::Test {
protected:
    static inline test::TempDir* dir = nullptr;
    static int vmic(const std::string& args) {
        std::string cmd = "bash '" + source_dir() + "/tests/audio/vmic.sh' '" + dir->path().string() + "' " + args;
        return std::system(cmd.c_str());
    }
    static void SetUpTestSuite() {
        dir = new test::TempDir();
        ASSERT_EQ(vmic("start"), 0);
        // The test's own error output is kept, to check that no audio-layer noise reaches it.
        std::fflush(stderr);
        saved_err = dup(2);
        int fd = ::open((dir->path() / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        ::close(fd);
        setenv("XDG_RUNTIME_DIR", (dir->path() / "run").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + (dir->path() / "run" / "native").string()).c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", (dir->path() / "client.conf").c_str(), 1);
        // A fresh sound server may take a moment before its monitor runs at its short latency:
        // wait until a stream delivers blocks at the real rate.
        Settings settings(dir->path() / "warm.json");
        std::atomic<int> blocks{0};
        MicOptions o;
        o.settings = &settings;
        o.nanny = false;
        Mic mic([&](const Block&) { ++blocks; }, {}, o);
        ASSERT_TRUE(mic.open());
        ASSERT_TRUE(mic.start());
        bool steady = false;
        for (int i = 0; i < 20 && !steady; ++i) {
            int before = blocks;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            steady = blocks - before >= 17;  // 20 blocks are due in 400 ms
        }
        mic.stop();
        ASSERT_TRUE(steady) << "the virtual microphone does not deliver at the real rate";
    }
    static inline int saved_err = -1;
    static void TearDownTestSuite() {
        std::fflush(stderr);
        dup2(saved_err, 2);
        ::close(saved_err);
        vmic("stop");
        delete dir;
        dir = nullptr;
    }
    std::vector<float> read_samples(const std::filesystem::path& p) { return read_wav(test::read_bytes(p)).samples; }
};

std::size_t onset(const std::vector<float>& x, float threshold = 0.02f) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold) return i;
    return x.size();
}

TEST_F(VirtualMic, ASpokenSentenceLandsInTheRecordingPrerollIncluded) {
    auto speech_file = dir->path() / "speech.wav";
    ASSERT_EQ(vmic("say 'Every word of this sentence reaches the recording' '" + speech_file.string() + "'"), 0);
    std::vector<float> speech = read_samples(speech_file);
    ASSERT_GT(speech.size(), 16000u);

    Settings settings(dir->path() / "settings.json");
    std::atomic<int> fed{0};
    MicOptions o;
    o.settings = &settings;
    o.nanny = false;
    Mic mic([&](const Block&) { ++fed; }, {}, o);
    ASSERT_TRUE(mic.open());
    std::this_thread::sleep_for(1s);  // the ring fills with silence
    ASSERT_TRUE(mic.ok());

    std::thread player([&] { vmic("play '" + speech_file.string() + "'"); });
    std::this_thread::sleep_for(400ms);  // the first words come before the key
    auto t0 = std::chrono::steady_clock::now();
    auto pre = mic.start();
    player.join();
    std::this_thread::sleep_for(300ms);
    double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Recording r = mic.stop();
    ASSERT_TRUE(pre.has_value());
    EXPECT_EQ(pre->size(), static_cast<std::size_t>(PREROLL));
    EXPECT_NEAR(r.secs, 0.7 + held, 0.15);
    EXPECT_EQ(r.samples.size(), static_cast<std::size_t>(std::lround(r.secs * 16000)));
    EXPECT_EQ(static_cast<std::size_t>(fed.load()), r.samples.size() / BLOCK - PREROLL);

    // The speech starts inside the pre-roll and is all there, sample for sample.
    std::size_t rec_on = onset(r.samples), speech_on = onset(speech);
    ASSERT_LT(rec_on, static_cast<std::size_t>(PREROLL * BLOCK)) << "the first word is not in the pre-roll";
    int lag = static_cast<int>(rec_on) - static_cast<int>(speech_on);
    double best = -1;
    int best_lag = 0;
    for (int l = lag - 400; l <= lag + 400; ++l) {
        double c = test::correlation(speech, r.samples, l);
        if (c > best) best = c, best_lag = l;
    }
    EXPECT_GT(best, 0.95);
    EXPECT_GE(static_cast<long>(r.samples.size()), best_lag + static_cast<long>(speech.size()));
    EXPECT_GT(r.peak, 0.1);
}

TEST_F(VirtualMic, UnpluggedTheNannyTellsMicLostAndRecovers) {
    Settings settings(dir->path() / "settings.json");
    std::mutex m;
    std::vector<std::string> problems;
    MicOptions o;
    o.settings = &settings;
    Mic mic({}, [&](const std::string& p) {
        std::lock_guard<std::mutex> g(m);
        problems.push_back(p);
    }, o);
    ASSERT_TRUE(mic.open());
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(mic.start().has_value());
    auto seen = [&](const std::vector<std::string>& want, std::chrono::seconds within) {
        auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard<std::mutex> g(m);
                if (problems == want) return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        std::lock_guard<std::mutex> g(m);
        return problems == want;
    };
    ASSERT_EQ(vmic("unplug"), 0);
    EXPECT_TRUE(seen({"Mic lost"}, 10s));
    EXPECT_FALSE(mic.ok());
    ASSERT_EQ(vmic("plug"), 0);
    EXPECT_TRUE(seen({"Mic lost", ""}, 15s));
    EXPECT_TRUE(mic.ok());
    Recording r = mic.stop();
    EXPECT_GT(r.secs, 1.0);  // blocks from before and after the loss
}

TEST_F(VirtualMic, CommandsRecordEncodeAndListWithoutAudioNoise) {
    // Everything before this test (an unplugged device among it) left the error output clean.
    std::fflush(stderr);
    EXPECT_EQ(test::read_bytes(dir->path() / "stderr.txt"), "");
    const char* cli = std::getenv("AMBREL_CLI");
    ASSERT_NE(cli, nullptr);
    auto out = dir->path() / "cli-out.txt", err = dir->path() / "cli-err.txt";
    auto run = [&](const std::string& args) {
        std::string cmd = std::string("'") + cli + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
        return std::system(cmd.c_str());
    };
    ASSERT_EQ(run("mics"), 0);
    EXPECT_NE(test::read_bytes(out).find("default"), std::string::npos) << test::read_bytes(out);
    EXPECT_EQ(test::read_bytes(err), "");  // the audio layer's probing stays off the terminal

    auto wav_file = dir->path() / "rec.wav", ogg_file = dir->path() / "rec.ogg";
    std::thread player([&] { vmic("play '" + (dir->path() / "speech.wav").string() + "'"); });
    ASSERT_EQ(run("record --secs 1.5 '" + wav_file.string() + "'"), 0);
    player.join();
    EXPECT_EQ(test::read_bytes(err), "");
    std::vector<float> rec = read_samples(wav_file);
    EXPECT_NEAR(static_cast<double>(rec.size()) / 16000.0, 2.2, 0.15);
    ASSERT_EQ(run("encode '" + wav_file.string() + "' '" + ogg_file.string() + "'"), 0);
    test::Decoded d = test::decode_ogg_opus(test::read_bytes(ogg_file));
    EXPECT_NEAR(static_cast<double>(d.samples.size()), static_cast<double>(rec.size()), 320.0);
    EXPECT_GT(test::correlation(rec, d.samples), 0.8);

    EXPECT_EQ(run("record --secs soon x.wav") >> 8, 2);
    EXPECT_EQ(run("encode '" + ogg_file.string() + "' y.ogg") >> 8, 1);
    EXPECT_NE(test::read_bytes(err).find("not a WAV file"), std::string::npos);
}

}  // namespace
}  // namespace ambrel
