// Made audio for the detector's tests: espeak-ng speech (resampled by sox), noise, tones.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engines/silero/model.h"
#include "engines/silero/wav.h"
#include "support/tempdir.h"

namespace ambrel::test {

using Samples = std::vector<float>;

// The source tree (ctest sets AMBREL_SOURCE_DIR); empty when unset.
inline std::filesystem::path source_dir() {
    const char* root = std::getenv("AMBREL_SOURCE_DIR");
    return root ? std::filesystem::path(root) : std::filesystem::path();
}

// The model fetched by bootstrap into the source tree's resources/.
inline std::filesystem::path model_file() {
    return source_dir() / "resources" / silero::MODEL_FILE;
}

// Fails the calling test clearly when bootstrap has not fetched the model.
#define AMBREL_REQUIRE_MODEL()                                         \
    ASSERT_FALSE(::ambrel::test::source_dir().empty())                 \
        << "AMBREL_SOURCE_DIR is not set (run through ctest)";         \
    ASSERT_TRUE(std::filesystem::exists(::ambrel::test::model_file())) \
        << "the voice-activity model " << ::ambrel::test::model_file() \
        << " is missing: run scripts/bootstrap (its step scripts/deps/silero.sh fetches it)"

inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Speech for `text` at 16 kHz, with the synthesizer's leading and trailing quiet removed.
inline Samples speak(const TempDir& dir, const std::string& text) {
    auto raw = dir / "speech-raw.wav";
    auto wav = dir / "speech.wav";
    std::string cmd = "espeak-ng -w " + quoted(raw.string()) + " " + quoted(text) + " && sox " +
                      quoted(raw.string()) + " -r 16000 -c 1 -e floating-point -b 32 " + quoted(wav.string());
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "could not make speech with espeak-ng and sox (installed by scripts/bootstrap): "
                      << cmd;
        return {};
    }
    Samples s = silero::read_wav(wav);
    float peak = 0;
    for (float v : s) peak = std::max(peak, std::fabs(v));
    auto loud = [&](float v) { return std::fabs(v) > 0.01f * peak; };
    auto first = std::find_if(s.begin(), s.end(), loud);
    auto last = std::find_if(s.rbegin(), s.rend(), loud).base();
    return first < last ? Samples(first, last) : Samples{};
}

inline Samples silence(double seconds) {
    return Samples(static_cast<std::size_t>(seconds * silero::RATE), 0.0f);
}

inline Samples white(double seconds, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, amplitude);
    Samples s(static_cast<std::size_t>(seconds * silero::RATE));
    for (float& v : s) v = n(rng);
    return s;
}

// 1/f noise (Voss): rows of random values, row k renewed every 2^k samples, summed; RMS `amplitude`.
inline Samples pink(double seconds, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    constexpr int ROWS = 16;
    double rows[ROWS];
    for (double& r : rows) r = u(rng);
    Samples s(static_cast<std::size_t>(seconds * silero::RATE));
    double energy = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        int k = i == 0 ? 0 : std::min(__builtin_ctzll(i), ROWS - 1);
        rows[k] = u(rng);
        double sum = u(rng);
        for (double r : rows) sum += r;
        s[i] = static_cast<float>(sum);
        energy += sum * sum;
    }
    double rms = std::sqrt(energy / static_cast<double>(std::max<std::size_t>(s.size(), 1)));
    for (float& v : s) v = static_cast<float>(v / rms * amplitude);
    return s;
}

inline Samples tone(double seconds, double hz, float amplitude) {
    Samples s(static_cast<std::size_t>(seconds * silero::RATE));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] =
            amplitude * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / silero::RATE));
    return s;
}

inline Samples& operator+=(Samples& a, const Samples& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// b added sample by sample onto a (b's length at most a's).
inline Samples mixed(Samples a, const Samples& b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) a[i] += b[i];
    return a;
}

}  // namespace ambrel::test
