/*
 * Builds the bank as a dense table: n_mels + 2 points spaced evenly in mels are turned into Hz,
 * and each row samples one triangle over three neighbouring points at the transform's bin
 * frequencies. The two scale conversions are inverses of each other.
 */
#include "engines/whisper/mel_filters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ambrel::whisper {

namespace {

constexpr double LINEAR_HZ_PER_MEL = 200.0 / 3.0;
constexpr double BREAK_HZ = 1000.0;
constexpr double BREAK_MEL = BREAK_HZ / LINEAR_HZ_PER_MEL;  // 15
const double LOG_STEP = std::log(6.4) / 27.0;

double hz_to_mel(double hz) {
    // Both pieces give 15 at 1000 Hz, so the scale has no jump there; 6400 Hz gives 15 + 27 = 42.
    return hz < BREAK_HZ ? hz / LINEAR_HZ_PER_MEL : BREAK_MEL + std::log(hz / BREAK_HZ) / LOG_STEP;
}

double mel_to_hz(double mel) {
    return mel < BREAK_MEL ? mel * LINEAR_HZ_PER_MEL : BREAK_HZ * std::exp(LOG_STEP * (mel - BREAK_MEL));
}

}  // namespace

std::vector<float> slaney_mel_filters(int n_mels, int n_fft, int sample_rate) {
    const int bins = n_fft / 2 + 1;
    const double top = hz_to_mel(sample_rate / 2.0);
    std::vector<double> edges(static_cast<std::size_t>(n_mels) + 2);  // band edges in Hz
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = mel_to_hz(top * static_cast<double>(i) / static_cast<double>(n_mels + 1));
    std::vector<float> out(static_cast<std::size_t>(n_mels) * static_cast<std::size_t>(bins));
    for (int m = 0; m < n_mels; ++m) {
        const double lo = edges[static_cast<std::size_t>(m)], mid = edges[static_cast<std::size_t>(m) + 1],
                     hi = edges[static_cast<std::size_t>(m) + 2];
        const double norm = 2.0 / (hi - lo);
        for (int k = 0; k < bins; ++k) {
            const double f = (sample_rate / 2.0) * k / (bins - 1);
            // The smaller slope is the triangle: 1 at mid, 0 at lo and hi, and negative outside,
            // which the max turns into 0.
            const double down = (f - lo) / (mid - lo), up = (hi - f) / (hi - mid);
            out[static_cast<std::size_t>(m) * bins + k] = static_cast<float>(std::max(0.0, std::min(down, up)) * norm);
        }
    }
    return out;
}

}  // namespace ambrel::whisper
