#include "dictation/levels.h"

#include <algorithm>
#include <cmath>

namespace ambrel {

double rms(const float* x, std::size_t n) {
    if (n == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(n));
}

std::vector<float> amplify(const std::vector<float>& x, double gain) {
    if (gain == 1.0) return x;
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(x[i] * gain);
    return out;
}

double speech_level(const std::vector<Block>& blocks) {
    std::size_t n = std::min<std::size_t>(blocks.size(), 500);
    if (n == 0) return 0;
    std::vector<double> levels;
    levels.reserve(n);
    for (std::size_t i = blocks.size() - n; i < blocks.size(); ++i)
        levels.push_back(rms(blocks[i].data(), blocks[i].size()));
    std::sort(levels.begin(), levels.end());
    if (levels.size() == 1) return levels[0];
    std::size_t at = static_cast<std::size_t>(std::floor(0.9 * static_cast<double>(levels.size()))) - 1;
    return levels[at];
}

bool quiet_tail(const std::vector<Block>& blocks, std::size_t n, double loud) {
    if (blocks.size() < n || n == 0) return false;
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = blocks.size() - n; i < blocks.size(); ++i) {
        for (float v : blocks[i]) sum += static_cast<double>(v) * v;
        count += blocks[i].size();
    }
    if (count == 0) return false;
    double level = std::sqrt(sum / static_cast<double>(count));
    return level < std::max(0.25 * loud, 0.002);
}

}  // namespace ambrel
