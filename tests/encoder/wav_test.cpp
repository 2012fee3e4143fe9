#include "encoder/wav.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ambrel {
namespace {

std::int16_t sample_at(const std::string& w, std::size_t i) {
    std::int16_t v;
    std::memcpy(&v, w.data() + 44 + 2 * i, 2);
    return v;
}

TEST(Wav, HeaderAndSampleConversion) {
    std::string empty = wav({});
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(empty.substr(0, 4), "RIFF");
    EXPECT_EQ(empty.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(empty.substr(36, 4), "data");

    // Clipped to [-1, 1], times 32767, truncated toward zero.
    std::string w = wav({1.7f, -1.7f, 0.5f, -0.5f, 0.00002f, -0.99999f});
    ASSERT_EQ(w.size(), 44u + 12u);
    EXPECT_EQ(sample_at(w, 0), 32767);
    EXPECT_EQ(sample_at(w, 1), -32767);
    EXPECT_EQ(sample_at(w, 2), 16383);
    EXPECT_EQ(sample_at(w, 3), -16383);
    EXPECT_EQ(sample_at(w, 4), 0);
    EXPECT_EQ(sample_at(w, 5), -32766);

    WavAudio back = read_wav(w);
    EXPECT_EQ(back.rate, 16000);
    EXPECT_EQ(back.channels, 1);
    ASSERT_EQ(back.samples.size(), 6u);
    EXPECT_NEAR(back.samples[2], 0.5f, 1e-4);
}

TEST(Wav, ReadRefusesWhatItCannotRead) {
    EXPECT_THROW(read_wav("not a wav at all"), std::runtime_error);
    std::string w = wav({0.1f, 0.2f});
    w[20] = 2;  // format 2 (ADPCM)
    EXPECT_THROW(read_wav(w), std::runtime_error);
    std::string no_data = wav({}).substr(0, 36);
    EXPECT_THROW(read_wav(no_data), std::runtime_error);
}

}  // namespace
}  // namespace ambrel
