// The end-of-speech check with the real model on made recordings, cut at key-up.
#include <gtest/gtest.h>

#include "core/log.h"
#include "silero/audio.h"
#include "tailcheck/tailcheck.h"

using namespace ambrel;
using namespace ambrel::test;

namespace {

// The recording as the microphone hands it over: 20 ms blocks.
std::vector<std::vector<float>> blocks_of(const Samples& s) {
    std::vector<std::vector<float>> blocks;
    // The last block holds what remains: 1000 samples give three blocks of 320 and one of 40. An
    // empty recording gives no blocks.
    for (std::size_t pos = 0; pos < s.size(); pos += 320)
        blocks.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(pos),
                            s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), pos + 320)));
    return blocks;
}

// Seconds are turned into samples at 16 kHz and clamped to the recording, so asking for more than
// there is returns the whole of it.
Samples head(const Samples& s, double seconds) {
    return Samples(s.begin(),
                   s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), std::size_t(seconds * 16000))));
}

}  // namespace

TEST(TailCheckAudio, AnswersForKeyUpsAfterAndDuringSpeech) {
    AMBREL_REQUIRE_MODEL();
    TempDir dir;
    Samples phrase = speak(dir, "Send the draft to the whole team tonight");
    Samples word = speak(dir, "away");
    ASSERT_GT(phrase.size(), 16000u);
    // Over 0.1 s long, so the 0.04 s taken from it below (640 samples) is a real cut inside the
    // word.
    ASSERT_GT(word.size(), 1600u);
    // A second copy of the model, apart from the one inside the check, used at the end to look at
    // the readings behind an answer.
    silero::Model model = silero::Model::load(model_file());

    TailCheck check(TailCheck::silero(model_file()));
    check.warm();
    // Waits for the load that warm starts; without it loaded() and the answers below could be read
    // too early.
    check.wait_warm();
    ASSERT_TRUE(check.loaded());

    struct Case {
        const char* name;
        Samples audio;
        bool finished;
    };
    // Quiet after speech: digital silence, or a quiet room's hiss under the whole recording.
    Samples ended = phrase;
    ended += silence(0.3);
    Samples ended_hiss = mixed(ended, white(10, 0.001f, 1));
    Samples ended_long = phrase;
    ended_long += silence(1.5);
    // Drops the last 0.1 s of the phrase, so the recording stops while the voice is still going.
    Samples mid_word = head(phrase, static_cast<double>(phrase.size()) / 16000 - 0.1);
    Samples word_begun = phrase;
    word_begun += silence(0.8);
    word_begun += head(word, 0.04);
    // The expected value is true when the speaker had finished. The two 0.4 s recordings expect
    // false whether quiet or spoken, while a full second of quiet expects true.
    Case cases[] = {
        {"speech ended 0.3 s before key-up", ended, true},
        {"speech ended 0.3 s before key-up, room hiss", ended_hiss, true},
        {"speech ended long before key-up", ended_long, true},
        {"key-up in the middle of a word", mid_word, false},
        {"a word began 40 ms before key-up", word_begun, false},
        {"0.4 s in all, quiet", silence(0.4), false},
        {"0.4 s in all, speech", head(phrase, 0.4), false},
        {"1 s of quiet", white(1.0, 0.002f, 2), true},
    };
    for (const Case& c : cases) EXPECT_EQ(check.finished_before(blocks_of(c.audio)), c.finished) << c.name;

    // The word just begun is too short to be a stretch: only the second way of asking sees it.
    Samples x(word_begun.end() - 16000, word_begun.end());
    tailcheck::Verdict v = tailcheck::examine(x, model.probabilities(x));
    EXPECT_LT(v.talking_s, tailcheck::SPEECH);
    EXPECT_GE(v.loudest_reading, tailcheck::THRESHOLD);
}

TEST(TailCheckAudio, DetectorNotLoadedAnswersStillTalking) {
    TempDir dir;
    std::vector<std::string> lines;
    // Set up before the check so the line about the failed load is caught. It is declared after
    // the vector it fills, so it is destroyed first.
    LogTap tap([&](const std::string& l) { lines.push_back(l); });
    TailCheck check(TailCheck::silero(dir / "missing.onnx"));
    Samples quiet = silence(1.0);
    // Asking before warm has to give an answer, not an error, and that answer is "still talking".
    EXPECT_FALSE(check.finished_before(blocks_of(quiet))) << "before warm";
    check.warm();
    check.wait_warm();
    EXPECT_FALSE(check.loaded());
    EXPECT_FALSE(check.finished_before(blocks_of(quiet))) << "after a failed load";
    // One line for the failed load; neither question adds another.
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 tests for a prefix, so the reason that follows may vary.
    EXPECT_EQ(lines[0].rfind("voice detector not available, the 0.4 s after key-up are always recorded: ", 0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("missing.onnx"), std::string::npos) << lines[0];
}
