// Decodes Ogg Opus bytes back to 16 kHz floats, independently of the encoder under test:
// FFmpeg's Ogg demuxer for the packets, libopus's own decoder for the samples.
#pragma once

#include <string>
#include <vector>

namespace ambrel::test {

struct Decoded {
    std::vector<float> samples;  // pre-skip removed, cut at the last page's granule position
    int channels = 0;
    int input_rate = 0;  // as the Opus header tells it
    std::string codec;   // the demuxer's codec name
};

// Throws std::runtime_error when the bytes are not a readable Ogg Opus file.
Decoded decode_ogg_opus(const std::string& bytes);

// Pearson correlation of a and b over their common length, after shifting b by `lag` samples.
double correlation(const std::vector<float>& a, const std::vector<float>& b, int lag = 0);
// The best correlation over lags in [-max_lag, max_lag].
double best_correlation(const std::vector<float>& a, const std::vector<float>& b, int max_lag, int* at = nullptr);

}  // namespace ambrel::test
