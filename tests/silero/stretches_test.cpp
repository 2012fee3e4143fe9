// The speech-stretch procedure on made readings: '#' speech (0.9), '-' between the two
// thresholds (0.4), '.' quiet (0.0); one character per 512-sample window.
#include "engines/silero/stretches.h"

#include <gtest/gtest.h>

using namespace ambrel;
using silero::Stretch;

namespace ambrel::silero {
// Lives in the namespace of Stretch because GoogleTest finds PrintTo through the argument's type;
// elsewhere a failed comparison would print raw bytes.
void PrintTo(const Stretch& s, std::ostream* os) {
    *os << "[" << s.start << ", " << s.end << ")";
}
}  // namespace ambrel::silero

namespace {

std::vector<float> readings(const std::string& pattern) {
    std::vector<float> p;
    for (char c : pattern) p.push_back(c == '#' ? 0.9f : c == '-' ? 0.4f : 0.0f);
    return p;
}

// The default limit of 1e9 seconds switches the length cut off for cases that don't test it. The
// lower threshold is left unset, so it is derived from the upper one.
silero::StretchOptions opts(int min_speech_ms, int min_silence_ms, int pad_ms, double max_speech_s = 1e9) {
    silero::StretchOptions o;
    o.threshold = 0.5f;  // the lower threshold follows: 0.35
    o.min_speech_ms = min_speech_ms;
    o.min_silence_ms = min_silence_ms;
    o.speech_pad_ms = pad_ms;
    o.max_speech_s = max_speech_s;
    return o;
}

}  // namespace

TEST(SpeechStretches, FollowsTheProcedure) {
    struct Case {
        const char* name;
        std::string pattern;
        std::size_t length;  // samples; 0: 512 per window
        silero::StretchOptions options;
        std::vector<Stretch> expected;
    };
    // 45 windows with a pause from sample 5120 to 7680. At 160 ms the pause is under the 200 ms
    // minimum and would not end the speech by itself, but the 1 s limit (16000 samples) forces a
    // cut there. The remaining 15360 samples fit the limit.
    const std::string long_run = std::string(10, '#') + "....." + std::string(30, '#');
    // Expected ends are window numbers times 512, then padded. In the case of close stretches,
    // speech covers 512 to 1536 and 2048 to 3072, and a 30 ms pad is 480 samples. The gap of 512
    // can't hold two pads, so both sides meet at 1792, while the outer edges move to 32 and 3552.
    const Case cases[] = {
        {"quiet", "..........", 0, opts(0, 100, 0), {}},
        {"ends at the start of the quiet that lasts",
         "....##########..........",
         0,
         opts(0, 100, 0),
         {{2048, 7168}}},
        {"a dip shorter than the minimum silence", "####...####......", 0, opts(0, 100, 0), {{0, 5632}}},
        {"readings between the thresholds keep speech going",
         "####---####",
         5532,
         opts(0, 100, 0),
         {{0, 5532}}},
        {"too short to count", "..###......", 0, opts(250, 100, 0), {}},
        {"too short at the end of the audio", "......###", 0, opts(250, 100, 0), {}},
        {"close stretches meet halfway in their pads",
         ".##.##...",
         0,
         opts(0, 0, 30),
         {{32, 1792}, {1792, 3552}}},
        {"pads clamp to the audio", "#####......##", 0, opts(0, 0, 30), {{0, 3040}, {5152, 6656}}},
        {"too long without a pause is cut", "##########", 0, opts(0, 100, 0, 0.2), {{0, 3072}, {3584, 5120}}},
        {"too long is cut at a pause it passed",
         long_run,
         0,
         opts(0, 200, 0, 1.0),
         {{0, 5120}, {7680, 23040}}},
    };
    for (const Case& c : cases) {
        // An explicit length shorter than the windows stands for a partly filled last one: 11
        // windows make 5632 samples, but with 5532 given, speech still running at the end stops at
        // 5532.
        std::size_t length = c.length ? c.length : c.pattern.size() * 512;
        EXPECT_EQ(silero::speech_stretches(readings(c.pattern), length, c.options), c.expected) << c.name;
    }
}

TEST(SpeechStretches, LowerThresholdDefaultsBelowTheThreshold) {
    // 0.4 is under 0.5 but over 0.5 - 0.15: speech carries on; an explicit lower threshold ends it.
    std::vector<float> p = {0.9f, 0.9f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f};
    silero::StretchOptions o = opts(0, 100, 0);
    EXPECT_EQ(silero::speech_stretches(p, p.size() * 512, o), (std::vector<Stretch>{{0, 4096}}));
    // With 0.45 the readings of 0.4 count as quiet. They start at sample 1024 and last 192 ms,
    // over the 100 ms minimum, so the stretch ends at 1024.
    o.neg_threshold = 0.45f;
    EXPECT_EQ(silero::speech_stretches(p, p.size() * 512, o), (std::vector<Stretch>{{0, 1024}}));
}
