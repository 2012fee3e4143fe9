// The end-of-speech check with a stand-in detector: its steps, its edge cases, its failures.
#include "tailcheck/tailcheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "core/log.h"

using namespace ambrel;
using namespace ambrel::tailcheck;

namespace {

using Blocks = std::vector<std::vector<float>>;

// A stand-in detector: each window's reading is its loudest sample.
std::vector<float> loudness(const std::vector<float>& x) {
    std::vector<float> p;
    for (std::size_t pos = 0; pos < x.size(); pos += WINDOW) {
        float m = 0;
        for (std::size_t i = pos; i < std::min(x.size(), pos + WINDOW); ++i) m = std::max(m, std::fabs(x[i]));
        p.push_back(m);
    }
    return p;
}

// `seconds` of recording in 20 ms blocks, `level` over [from, to) seconds before its end, else 0.
Blocks recording(double seconds, double from = 0, double to = 0, float level = 0.9f) {
    auto n = static_cast<std::size_t>(std::lround(seconds * RATE));
    std::vector<float> s(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        double before_end = static_cast<double>(n - i) / RATE;
        if (before_end <= from && before_end > to) s[i] = level;
    }
    Blocks b;
    for (std::size_t pos = 0; pos < n; pos += 320)
        b.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(pos),
                       s.begin() + static_cast<std::ptrdiff_t>(std::min(n, pos + 320)));
    return b;
}

struct Warmed {
    TailCheck check;
    explicit Warmed(TailCheck::Readings r) : check([r] { return r; }) {
        check.warm();
        check.wait_warm();
    }
};

}  // namespace

TEST(TailCheck, AnswersFromTheLastSecond) {
    Warmed w(loudness);
    ASSERT_TRUE(w.check.loaded());
    struct Case {
        const char* name;
        Blocks blocks;
        bool finished;
    };
    const Case cases[] = {
        {"quiet second", recording(1.0), true},
        {"speech ended 0.3 s before key-up", recording(3.0, 2.5, 0.3), true},
        {"speech until key-up", recording(3.0, 2.5, 0.0), false},
        {"speech ended 0.1 s before key-up", recording(3.0, 2.5, 0.1), false},
        {"a word began 40 ms before key-up", recording(3.0, 0.04, 0.0), false},
        {"speech more than a second before key-up is not looked at", recording(5.0, 4.0, 1.05), true},
        {"0.4 s in all", recording(0.4), false},
        {"just under half a second", recording(0.48), false},
        {"half a second", recording(0.5), true},
        {"no blocks", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(w.check.finished_before(c.blocks), c.finished) << c.name;
}

TEST(TailCheck, BlocksOfAnySizeAreJoinedIntoTheLastSecond) {
    std::vector<std::size_t> seen;
    Warmed w([&](const std::vector<float>& x) {
        seen.push_back(x.size());
        return loudness(x);
    });
    Blocks b = recording(2.0);
    b.back().assign(5, 0.9f);  // a short last block that ends in speech
    b.emplace_back();          // and an empty one after it
    EXPECT_FALSE(w.check.finished_before(b));
    Blocks one = {std::vector<float>(40000, 0.0f)};
    EXPECT_TRUE(w.check.finished_before(one));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], 16000u) << "warm runs a second of silence";
    EXPECT_EQ(seen[1], 16000u);
    EXPECT_EQ(seen[2], 16000u);
}

TEST(TailCheck, ExaminesBothWaysOfAsking) {
    // 0.98 s: the cut (0.2 s before the end) falls 320 samples before a window boundary, so a
    // stretch can reach 20 ms into the last 0.2 s. Windows 0-23 speech, 24 (and 25) in between.
    auto probs_with = [](int between) {
        std::vector<float> p(31, 0.0f);
        for (int i = 0; i < 24; ++i) p[static_cast<std::size_t>(i)] = 0.9f;
        for (int i = 24; i < 24 + between; ++i) p[static_cast<std::size_t>(i)] = 0.3f;
        return p;
    };
    std::vector<float> x(15680, 0.0f);
    Verdict v = examine(x, probs_with(1));
    EXPECT_DOUBLE_EQ(v.talking_s, 0.02);
    EXPECT_FLOAT_EQ(v.loudest_reading, 0.3f);
    EXPECT_TRUE(v.finished) << "20 ms of stretch and no reading at the threshold";

    v = examine(x, probs_with(2));
    EXPECT_DOUBLE_EQ(v.talking_s, 0.052);
    EXPECT_FALSE(v.finished) << "52 ms of stretch";

    // One reading at the threshold in the last 0.2 s, too short to be a stretch.
    std::vector<float> p(32, 0.0f);
    std::vector<float> second(16000, 0.0f);
    p[31] = THRESHOLD;
    v = examine(second, p);
    EXPECT_EQ(v.talking_s, 0.0);
    EXPECT_FALSE(v.finished);
    p[31] = 0.0f;
    p[24] = 0.9f;  // window 24 ends exactly at the cut: not examined, and one window is no stretch
    EXPECT_TRUE(examine(second, p).finished);

    EXPECT_THROW(examine(second, std::vector<float>(31, 0.0f)), std::invalid_argument);
}

TEST(TailCheck, NotLoadedOrFailingAnswersStillTalking) {
    std::vector<std::string> lines;
    LogTap tap([&](const std::string& l) { lines.push_back(l); });
    Blocks quiet = recording(1.0);

    TailCheck never([] { return TailCheck::Readings(loudness); });
    EXPECT_FALSE(never.finished_before(quiet)) << "before warm";

    TailCheck broken([]() -> TailCheck::Readings { throw std::runtime_error(std::string(300, 'x')); });
    broken.warm();
    broken.wait_warm();
    EXPECT_FALSE(broken.loaded());
    EXPECT_FALSE(broken.finished_before(quiet));
    ASSERT_EQ(lines.size(), 1u);
    const std::string not_available =
        "voice detector not available, the 0.4 s after key-up are always recorded: ";
    EXPECT_EQ(lines[0], not_available + ("runtime_error: " + std::string(300, 'x')).substr(0, 120));

    std::atomic<int> calls = 0;
    Warmed failing([&](const std::vector<float>& x) -> std::vector<float> {
        if (calls++ == 0) return loudness(x);  // warm passes
        throw std::runtime_error("bad input");
    });
    lines.clear();
    EXPECT_FALSE(failing.check.finished_before(quiet));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "voice detector failed, the 0.4 s after key-up are recorded: runtime_error: bad input");

    Warmed short_count([](const std::vector<float>& x) {
        std::vector<float> p = loudness(x);
        if (x.size() == 16000 && x[0] == 0.5f) p.pop_back();
        return p;
    });
    Warmed not_a_number([](const std::vector<float>& x) {
        std::vector<float> p = loudness(x);
        if (x[0] == 0.5f) p[3] = NAN;
        return p;
    });
    Blocks marked = quiet;
    marked[marked.size() - 50][0] = 0.5f;  // first sample of the last second
    lines.clear();
    EXPECT_FALSE(short_count.check.finished_before(marked));
    EXPECT_FALSE(not_a_number.check.finished_before(marked));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("the detector gave 31 readings for 32 windows"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("not a number"), std::string::npos) << lines[1];
}

TEST(TailCheck, WarmLoadsOnce) {
    std::atomic<int> loads = 0;
    TailCheck check([&] {
        ++loads;
        return TailCheck::Readings(loudness);
    });
    check.warm();
    check.warm();
    check.wait_warm();
    check.warm();
    check.wait_warm();
    EXPECT_EQ(loads.load(), 1);
    EXPECT_TRUE(check.loaded());
}
