// The mel filter bank a checkpoint's feature extractor defines: triangles on the Slaney mel scale
// (linear below 1 kHz, logarithmic above) from 0 Hz to half the sampling rate, each scaled to unit
// area (Slaney normalisation).
#pragma once

#include <vector>

namespace ambrel::whisper {

// [n_mels x (n_fft / 2 + 1)] row-major.
std::vector<float> slaney_mel_filters(int n_mels, int n_fft, int sample_rate);

}  // namespace ambrel::whisper
