// Audio arithmetic the pipeline needs: levels, gain, the quiet test of the post-roll.
#pragma once

#include <vector>

#include "dictation/ports.h"

namespace ambrel {

double rms(const float* x, std::size_t n);
std::vector<float> amplify(const std::vector<float>& x, double gain);
// The speech level of a recording: the 90th-percentile block level of its last 500 blocks.
double speech_level(const std::vector<Block>& blocks);
// The last `n` blocks together are below max(0.25 * loud, 0.002); false when fewer exist.
bool quiet_tail(const std::vector<Block>& blocks, std::size_t n, double loud);

}  // namespace ambrel
