// How loud a microphone is when someone talks, the gain that lifts a quiet one, and the soft
// limiter that keeps the lifted samples below full scale.
#pragma once

#include <string>
#include <vector>

#include "core/settings.h"

namespace ambrel {

inline constexpr double TARGET = 0.125;
inline constexpr double MAX_GAIN = 12.0;
inline constexpr double CEILING = 0.97;
inline constexpr double KNEE = 0.6;
inline constexpr double SMOOTH = 0.3;
inline constexpr std::size_t LEVEL_BLOCK = 800;
inline constexpr double MIN_LEVEL = 0.002;

// The 90th percentile of the 50 ms RMS levels; 0 for less than one 50 ms block.
double loud_level(const std::vector<float>& samples);
// 1 for a missing or non-positive level, else min(MAX_GAIN, max(1, TARGET / level)).
double gain_for(double level);
// Leaves |x| <= KNEE alone and bends larger samples smoothly toward CEILING.
std::vector<float> soft_limit(std::vector<float> x);
// A gain of exactly 1 hands the very same samples back; otherwise soft_limit(x * gain).
std::vector<float> amplify(std::vector<float> x, double gain);

// The learned levels in settings["mic_levels"], keyed by microphone name.
double learned_level(const Settings& settings, const std::string& mic);
double learned_gain(const Settings& settings, const std::string& mic);
// Folds one recording (before any gain) into the microphone's level, saves the settings and
// returns the new level; a recording quieter than MIN_LEVEL teaches nothing.
double learn(Settings& settings, const std::vector<float>& samples, const std::string& mic);

}  // namespace ambrel
