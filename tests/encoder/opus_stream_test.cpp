#include "encoder/opus_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "core/log.h"
#include "encoder/ogg_decode.h"

namespace ambrel {
namespace {

// A voice-like test signal: a gliding tone with harmonics under a syllable-rate envelope.
std::vector<float> voice_like(std::size_t n) {
    std::vector<float> x(n);
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / 16000.0;
        double f0 = 140 + 60 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * f0 / 16000.0;
        double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);
        x[i] = static_cast<float>(0.3 * env * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase)));
    }
    return x;
}

void feed_blocks(OpusStream& s, const std::vector<float>& x) {
    for (std::size_t at = 0; at < x.size(); at += 320) s.feed(x.data() + at, std::min<std::size_t>(320, x.size() - at));
}

TEST(OpusStream, EncodesOggOpusThatDecodesBackToTheInput) {
    Encoder enc;
    EXPECT_FALSE(enc.ok().has_value());
    // 2.5 s plus a part block: the last frame is short.
    std::vector<float> x = voice_like(40000 + 100);
    auto s = enc.stream();
    feed_blocks(*s, x);
    std::optional<std::string> ogg = s->finish();
    ASSERT_TRUE(ogg.has_value());
    EXPECT_EQ(ogg->substr(0, 4), "OggS");
    EXPECT_EQ(enc.ok(), std::optional<bool>(true));
    // 32 kb/s for 2.5 s is about 10 KB; Ogg pages add a little.
    EXPECT_GT(ogg->size(), 6000u);
    EXPECT_LT(ogg->size(), 16000u);

    test::Decoded d = test::decode_ogg_opus(*ogg);
    EXPECT_EQ(d.codec, "opus");
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.input_rate, 16000);
    EXPECT_NEAR(static_cast<double>(d.samples.size()), static_cast<double>(x.size()), 320.0);
    int lag = 99;
    double c = test::best_correlation(x, d.samples, 40, &lag);
    EXPECT_GT(c, 0.9);
    EXPECT_EQ(lag, 0);  // presentation times start at 0: no shift
}

// Records what the worker hands to the writer.
struct Spy {
    std::vector<float> written;
    int closes = 0;
    int made = 0;
    bool fail_make = false;
    std::shared_future<void> hold;  // close waits for it when set
};

MakeWriter spy_writer(std::shared_ptr<Spy> spy) {
    struct W : SampleWriter {
        std::shared_ptr<Spy> spy;
        void write(const float* x, std::size_t n) override { spy->written.insert(spy->written.end(), x, x + n); }
        std::string close() override {
            if (spy->hold.valid()) spy->hold.wait();
            ++spy->closes;
            return "bytes";
        }
    };
    return [spy] {
        ++spy->made;
        if (spy->fail_make) throw std::runtime_error("libopus missing");
        auto w = std::make_unique<W>();
        w->spy = spy;
        return std::unique_ptr<SampleWriter>(std::move(w));
    };
}

TEST(OpusStream, ClipsSamplesAndKeepsTheirOrder) {
    auto spy = std::make_shared<Spy>();
    Encoder enc(spy_writer(spy));
    auto s = enc.stream();
    s->feed(std::vector<float>{1.7f, -3.0f, 0.25f});
    s->feed(std::vector<float>{-0.5f, NAN});
    EXPECT_EQ(s->finish(), std::optional<std::string>("bytes"));
    EXPECT_EQ(spy->written, (std::vector<float>{1.0f, -1.0f, 0.25f, -0.5f, 0.0f}));
    s->feed(std::vector<float>{0.1f});  // after finish: ignored
    EXPECT_EQ(spy->written.size(), 5u);
}

TEST(OpusStream, AFailedEncoderMakesEveryLaterStreamInert) {
    auto spy = std::make_shared<Spy>();
    spy->fail_make = true;
    Encoder enc(spy_writer(spy));
    std::vector<std::string> lines;
    LogTap tap([&](const std::string& l) { lines.push_back(l); });
    auto s = enc.stream();
    s->feed(std::vector<float>(320, 0.1f));
    EXPECT_FALSE(s->finish().has_value());
    EXPECT_FALSE(enc.available());
    EXPECT_EQ(enc.ok(), std::optional<bool>(false));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("opus encoder unavailable, sending wav: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("libopus missing"), std::string::npos);

    auto later = enc.stream();
    EXPECT_TRUE(later->inert());
    later->feed(std::vector<float>(320, 0.1f));
    auto t = std::chrono::steady_clock::now();
    EXPECT_FALSE(later->finish(5.0).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(500));
    EXPECT_EQ(spy->made, 1);  // no worker was started for it
    enc.warm();               // nothing to warm once failed
    EXPECT_EQ(spy->made, 1);
}

TEST(OpusStream, AbortProducesNothingAndLeavesTheStateUnknown) {
    auto spy = std::make_shared<Spy>();
    Encoder enc(spy_writer(spy));
    {
        auto s = enc.stream();
        s->feed(std::vector<float>(320, 0.2f));
        s->abort();
        EXPECT_FALSE(s->finish().has_value());
    }
    {
        auto dropped = enc.stream();  // destroyed unfinished: the same as an abort
        dropped->feed(std::vector<float>(320, 0.2f));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(spy->closes, 0);
    EXPECT_FALSE(enc.ok().has_value());
    EXPECT_TRUE(enc.available());
}

TEST(OpusStream, ASlowFinishGivesUpAtItsBoundAndWarmRunsOnlyWhileUnknown) {
    auto spy = std::make_shared<Spy>();
    std::promise<void> release;
    spy->hold = release.get_future().share();
    Encoder enc(spy_writer(spy));
    auto s = enc.stream();
    s->feed(std::vector<float>(320, 0.2f));
    auto t = std::chrono::steady_clock::now();
    EXPECT_FALSE(s->finish(0.1).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(90));
    s.reset();  // the late worker outlives its stream
    release.set_value();
    for (int i = 0; i < 200 && !enc.ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(enc.ok(), std::optional<bool>(true));

    int made = spy->made;
    enc.warm();  // already known: no encoding
    EXPECT_EQ(spy->made, made);

    auto fresh = std::make_shared<Spy>();
    Encoder cold(spy_writer(fresh));
    cold.warm();
    EXPECT_EQ(fresh->made, 1);
    EXPECT_EQ(fresh->written.size(), static_cast<std::size_t>(WARM_SAMPLES));
    EXPECT_EQ(cold.ok(), std::optional<bool>(true));
}

}  // namespace
}  // namespace ambrel
