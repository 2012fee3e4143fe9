// Log-mel features: 400-point Hann windows every 160 samples, power spectrum, the model's mel
// filters, log10, floor at (max - 8), then (x + 4) / 4.
#pragma once

#include <span>
#include <vector>

#include "engines/whisper/thread_pool.h"

namespace ambrel::whisper {

inline constexpr int SAMPLE_RATE = 16000;
inline constexpr int N_FFT = 400;
inline constexpr int HOP = 160;
inline constexpr int CHUNK_SAMPLES = 30 * SAMPLE_RATE;  // one 30 s window
inline constexpr int CHUNK_FRAMES = CHUNK_SAMPLES / HOP; // 3000

struct Mel {
    int n_mels = 0;
    int n_frames = 0;          // frames of the audio plus a 30 s silent tail
    int content_frames = 0;    // frames of the audio itself
    std::vector<float> data;   // [n_mels x n_frames]
    float at(int mel, int frame) const { return data[static_cast<std::size_t>(mel) * n_frames + frame]; }
};

// filters: [n_mels x 201] row-major.
Mel log_mel(std::span<const float> samples, const std::vector<float>& filters, int n_mels, ThreadPool& pool);

}  // namespace ambrel::whisper
