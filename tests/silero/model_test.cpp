// The forward pass on the real model: agreement with an independent run of the ONNX graph,
// and readings that are low on silence, noise and tones and high on speech.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iostream>

#include "engines/silero/bytes.h"
#include "engines/silero/stretches.h"
#include "silero/audio.h"

using namespace ambrel;
using namespace ambrel::test;

namespace {

// Hands the samples to the reference script and reads its answer, both as raw 4-byte floats in the
// machine's byte order. A non-zero exit status records a failure but does not stop the test; the
// empty vector returned then trips the caller's size assertion.
std::vector<float> reference_probabilities(const TempDir& dir, const Samples& samples) {
    auto in = dir / "samples.f32";
    auto out = dir / "probs.f32";
    {
        // The inner scope closes the stream, so the samples are on disk before the child process
        // opens the file.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(samples.data()),
                static_cast<std::streamsize>(samples.size() * 4));
    }
    std::filesystem::path script = source_dir() / "tests/silero/onnx_reference.py";
    std::string cmd = "/usr/bin/python3 " + quoted(script.string()) + " " + quoted(model_file().string()) +
                      " " + quoted(in.string()) + " " + quoted(out.string());
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "the reference run failed: " << cmd;
        return {};
    }
    std::string bytes = silero::read_bytes(out);
    // The number of readings comes from the file size alone: 1200 bytes make 300 floats.
    std::vector<float> probs(bytes.size() / 4);
    std::memcpy(probs.data(), bytes.data(), probs.size() * 4);
    return probs;
}

// An empty vector gives 0, because max_element would return the end iterator and dereferencing
// that is undefined.
float peak_of(const std::vector<float>& v) {
    return v.empty() ? 0.0f : *std::max_element(v.begin(), v.end());
}

}  // namespace

TEST(SileroModel, AgreesWithTheOnnxGraphRunByNumpy) {
    AMBREL_REQUIRE_MODEL();
    TempDir dir;
    Samples a =
        speak(dir, "The quick brown fox jumps over the lazy dog, and then it rests under the old tree.");
    Samples b = speak(dir, "Please send the report to Maria before Friday at noon.");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // One continuous stream, so the carried state is checked too: quiet, speech in white noise,
    // pink noise, speech in pink noise, a tone, then silence. Its length is not a multiple of 512.
    Samples stream = silence(0.5);
    stream += mixed(a, white(10, 0.01f, 1));
    stream += pink(1.5, 0.05f, 2);
    stream += mixed(b, pink(10, 0.02f, 3));
    stream += tone(1.0, 440, 0.3f);
    stream += silence(0.77);

    silero::Model model = silero::Model::load(model_file());
    std::vector<float> ours = model.probabilities(stream);
    std::vector<float> theirs = reference_probabilities(dir, stream);
    // Adding 511 before dividing rounds up, so a partly filled last window still has its reading:
    // 1000 samples give 1511 / 512 = 2, and 1024 samples also give 2.
    ASSERT_EQ(ours.size(), (stream.size() + 511) / 512);
    // Must stop the test here, since the loop below indexes both vectors by the length of ours.
    ASSERT_EQ(theirs.size(), ours.size());
    // More than 300 windows is over 153600 samples, about 9.6 s at 16 kHz. Speech that came out
    // far too short would fail here instead of passing on little material.
    EXPECT_GT(ours.size(), 300u);
    float worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        float d = std::fabs(ours[i] - theirs[i]);
        if (d > worst) {
            // Keeps the position of the largest difference, so a failure can print both readings
            // of that window.
            worst = d;
            worst_at = i;
        }
    }
    std::cout << "largest difference over " << ours.size() << " windows: " << worst << "\n";
    EXPECT_LT(worst, 1e-4f) << "window " << worst_at << ": ours " << ours[worst_at] << ", reference "
                            << theirs[worst_at];
    // The stream must exercise both ends of the scale for the agreement to mean something.
    EXPECT_GT(peak_of(ours), 0.9f);
    EXPECT_LT(*std::min_element(ours.begin(), ours.end()), 0.05f);
}

TEST(SileroModel, LowOnSilenceNoiseAndTones) {
    AMBREL_REQUIRE_MODEL();
    silero::Model model = silero::Model::load(model_file());
    struct Case {
        const char* name;
        Samples audio;
    } cases[] = {
        {"digital silence", silence(3)},         {"quiet white noise", white(3, 0.003f, 7)},
        {"loud white noise", white(3, 0.2f, 8)}, {"pink noise", pink(3, 0.1f, 9)},
        {"440 Hz tone", tone(3, 440, 0.5f)},     {"1 kHz tone", tone(3, 1000, 0.3f)},
    };
    for (const Case& c : cases) {
        std::vector<float> p = model.probabilities(c.audio);
        // The raw readings are held to a peak below 0.2, and then the stretch search with default
        // options must find nothing in the same readings. A failure in one without the other tells
        // the model and the search apart.
        EXPECT_LT(peak_of(p), 0.2f) << c.name;
        EXPECT_TRUE(silero::speech_stretches(p, c.audio.size(), {}).empty()) << c.name;
    }
}

TEST(SileroModel, HighOnSpeechAndItsStretchesCoverIt) {
    AMBREL_REQUIRE_MODEL();
    TempDir dir;
    Samples words =
        speak(dir, "Tomorrow morning we will meet at the station and take the early train to the coast.");
    // More than 2 s of speech at 16 kHz. This also keeps the window range below non-empty, so the
    // share computed from it never divides by zero.
    ASSERT_GT(words.size(), 32000u);
    Samples audio = silence(1.0);
    audio += mixed(words, white(20, 0.005f, 4));
    audio += silence(1.0);
    silero::Model model = silero::Model::load(model_file());
    std::vector<float> p = model.probabilities(audio);

    // Keeps to windows that hold speech from edge to edge. The leading second ends inside window
    // 31 (16000 / 512 = 31.25), so counting starts at 32; the window in which the words end is
    // left out because the upper bound is exclusive.
    std::size_t from = silero::RATE / silero::WINDOW + 1, to = (silero::RATE + words.size()) / silero::WINDOW;
    std::size_t high = 0;
    // The comparison yields 0 or 1, so the sum counts the windows at or above 0.5.
    for (std::size_t i = from; i < to; ++i) high += p[i] >= 0.5f;
    // A share is asked for rather than the whole range, because pauses between words may read low.
    EXPECT_GT(static_cast<double>(high) / static_cast<double>(to - from), 0.7)
        << "share of speech windows at 0.5 or more";

    auto stretches = silero::speech_stretches(p, audio.size(), {});
    ASSERT_FALSE(stretches.empty());
    // Subtracts the smaller from the larger, since an unsigned difference would wrap round to a
    // huge value. The tolerance is a fifth of the rate, 3200 samples or 0.2 s.
    auto near = [](std::size_t a, std::size_t b) { return (a > b ? a - b : b - a) < silero::RATE / 5; };
    // The audio opens with one second of silence, so the words begin at sample RATE and end at
    // RATE plus their length.
    EXPECT_TRUE(near(stretches.front().start, silero::RATE)) << stretches.front().start;
    EXPECT_TRUE(near(stretches.back().end, silero::RATE + words.size())) << stretches.back().end;
    for (const auto& s : stretches) {
        EXPECT_LT(s.start, s.end);
        // The end is exclusive, so it may equal the audio length.
        EXPECT_LE(s.end, audio.size());
    }
}

TEST(SileroModel, LoadErrorsNameTheProblem) {
    AMBREL_REQUIRE_MODEL();
    TempDir dir;
    // Caught by hand rather than with EXPECT_THROW because the message is examined too: it has to
    // contain the file name.
    try {
        silero::Model::load(dir / "absent.onnx");
        ADD_FAILURE() << "loaded a file that does not exist";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("absent.onnx"), std::string::npos) << e.what();
    }
    // A file cut short: the reader must refuse it, not read past its end.
    std::string bytes = silero::read_bytes(model_file());
    // The cuts run from an empty file to one that lacks its last 3 bytes, so the end is met both
    // at the very start and after nearly everything has been read.
    for (std::size_t keep :
         {std::size_t{0}, std::size_t{7}, std::size_t{1000}, bytes.size() / 2, bytes.size() - 3}) {
        auto cut = dir / "cut.onnx";
        write_text(cut, bytes.substr(0, keep));
        EXPECT_THROW(silero::Model::load(cut), std::runtime_error) << keep << " bytes";
    }
}
