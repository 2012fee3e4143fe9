// Silero's speech-timestamp procedure: turns the per-window readings into stretches of speech.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace ambrel::silero {

class Model;

struct StretchOptions {
    float threshold = 0.5f;       // a reading at or above it starts (or continues) speech
    float neg_threshold = -1.0f;  // below it speech may end; negative: max(threshold - 0.15, 0.01)
    int min_speech_ms = 250;      // shorter stretches are dropped
    int min_silence_ms = 100;     // quiet this long ends a stretch
    int speech_pad_ms = 30;       // widened by this much on each side
    double max_speech_s = std::numeric_limits<double>::infinity();  // longer stretches are split
};

// A stretch of speech as sample positions [start, end).
struct Stretch {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Stretch&) const = default;
};

// The stretches of audio of `length` samples whose readings (one per 512 samples) are `probs`.
std::vector<Stretch> speech_stretches(std::span<const float> probs, std::size_t length,
                                      const StretchOptions& options);
// Runs the model over the samples (from a fresh state) and then the procedure.
std::vector<Stretch> speech_stretches(const Model& model, std::span<const float> samples,
                                      const StretchOptions& options);

}  // namespace ambrel::silero
