// The short start and stop tones.
#pragma once

#include <vector>

namespace ambrel {

inline constexpr double TONE_START = 880.0;
inline constexpr double TONE_STOP = 587.0;
inline constexpr double TONE_SECS = 0.12;
inline constexpr double TONE_AMPLITUDE = 0.025;

// 120 ms of the tone at 16 kHz with 5 ms linear fades (1920 samples).
std::vector<float> make_tone(double freq);

}  // namespace ambrel
