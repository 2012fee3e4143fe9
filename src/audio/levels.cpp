#include "audio/levels.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/text.h"

namespace ambrel {

double loud_level(const std::vector<float>& samples) {
    std::size_t n = samples.size() / LEVEL_BLOCK;
    if (n == 0) return 0;
    std::vector<double> rms(n);
    for (std::size_t b = 0; b < n; ++b) {
        double sum = 0;
        for (std::size_t i = b * LEVEL_BLOCK; i < (b + 1) * LEVEL_BLOCK; ++i) sum += double(samples[i]) * samples[i];
        rms[b] = std::sqrt(sum / LEVEL_BLOCK);
    }
    std::sort(rms.begin(), rms.end());
    double pos = 0.9 * static_cast<double>(n - 1);
    auto lo = static_cast<std::size_t>(std::floor(pos));
    std::size_t hi = std::min(lo + 1, n - 1);
    double frac = pos - static_cast<double>(lo);
    return rms[lo] + (rms[hi] - rms[lo]) * frac;
}

double gain_for(double level) {
    if (!(level > 0) || std::isnan(level)) return 1.0;
    return std::min(MAX_GAIN, std::max(1.0, TARGET / level));
}

std::vector<float> soft_limit(std::vector<float> x) {
    const double r = CEILING - KNEE;
    // 0.97 rounds up as a float; the largest float not above it is the real bound.
    static const float ceiling = static_cast<double>(static_cast<float>(CEILING)) > CEILING
                                     ? std::nextafter(static_cast<float>(CEILING), 0.0f)
                                     : static_cast<float>(CEILING);
    for (float& v : x) {
        double m = std::fabs(double(v));
        if (m <= KNEE) continue;
        double bent = KNEE + r * std::tanh((m - KNEE) / r);
        float b = std::min(static_cast<float>(bent), ceiling);
        v = v < 0 ? -b : b;
    }
    return x;
}

std::vector<float> amplify(std::vector<float> x, double gain) {
    if (gain == 1.0) return x;
    const auto g = static_cast<float>(gain);
    for (float& v : x) v *= g;
    return soft_limit(std::move(x));
}

double learned_level(const Settings& settings, const std::string& mic) {
    Json levels = settings.get("mic_levels");
    if (!levels.is_object()) return 0;
    auto it = levels.find(mic);
    if (it == levels.end() || !it->is_number()) return 0;
    return it->get<double>();
}

double learned_gain(const Settings& settings, const std::string& mic) { return gain_for(learned_level(settings, mic)); }

double learn(Settings& settings, const std::vector<float>& samples, const std::string& mic) {
    double now = loud_level(samples);
    double old = learned_level(settings, mic);
    if (now < MIN_LEVEL) return old;
    double fresh = old > 0 ? (1 - SMOOTH) * old + SMOOTH * now : now;
    fresh = std::round(fresh * 1e6) / 1e6;
    Json levels = settings.get("mic_levels");
    if (!levels.is_object()) levels = Json::object();
    levels[mic] = fresh;
    settings.set("mic_levels", levels);
    try {
        settings.save();
    } catch (...) {
        log("could not save the mic level:", describe_current_exception());
    }
    return fresh;
}

}  // namespace ambrel
