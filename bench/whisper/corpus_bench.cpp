// Accuracy and speed of the local engine on a corpus of spoken clips with their texts (NAME.wav and
// NAME.txt in one folder, or the Piper corpus's manifest.json): word error rate, the encoder's output against its fp32 products, how often
// each fallback temperature ran, and the time per clip, for each way of running the encoder given.
//
// corpus_bench --model FILE --corpus DIR [--threads N] [--int8 none,attention,mlp,all] [--noise DB]
//              [--no-fallback] [--fit-up-to S] [--fit-min POSITIONS] [--words-only]
//   --words-only: no encoder timing or encoder error, only the transcriptions.
//   A mode is the int8 products, with ":full" for the whole 30 s window on every clip; without it
//   clips up to --fit-up-to seconds (30) are encoded on a context sized to them.
//   --noise adds white noise at that signal-to-noise ratio (a fixed seed) to every clip.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines/whisper/encoder.h"
#include "engines/whisper/kernels.h"
#include "engines/whisper/mel.h"
#include "engines/whisper/wav.h"
#include "engines/whisper/whisper.h"

using namespace ambrel::whisper;
namespace fs = std::filesystem;

namespace {

double sys_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_stime.tv_sec) + 1e-6 * static_cast<double>(ru.ru_stime.tv_usec);
}

long minor_faults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Lower case words without punctuation (apostrophes kept), the usual normalisation for WER.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '\'') cur += static_cast<char>(std::tolower(u));
        else if (!cur.empty() && c != '-' && c != ',' && c != '.') { out.push_back(cur); cur.clear(); }
        else if (!cur.empty() && (c == ',' || c == '.' || c == '-')) { out.push_back(cur); cur.clear(); }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

int edits(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

struct Clip {
    std::string name, text;
    std::vector<float> samples;
};

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string p; std::getline(ss, p, ',');) out.push_back(p);
    return out;
}

// A mode is the int8 products (none, attention, mlp, all; "all" is the engine's defaults, the
// self-attention's scores and mix included), "-mix" or "-sa" leaving the mix or both of those in fp32,
// with ":full" for the whole 30 s window on every clip instead of a context sized to short ones.
EncodeOptions mode(const std::string& full) {
    const std::string spec = full.substr(0, full.find(':'));
    const std::string m = spec.substr(0, spec.find('-'));
    const std::string drop = spec.find('-') == std::string::npos ? "" : spec.substr(spec.find('-') + 1);
    EncodeOptions o;
    o.int8_attention = m == "attention" || m == "all";
    o.int8_mlp = m == "mlp" || m == "all";
    o.int8_scores = m == "all" && drop != "sa";
    o.int8_mix = m == "all" && drop.empty();
    return o;
}

bool whole_window(const std::string& m) { return m.ends_with(":full"); }

// Clip lengths the word error rate is also given for, in seconds.
constexpr double BUCKETS[] = {3, 6, 10, 15, 20, 30};

}  // namespace

int main(int argc, char** argv) {
    std::string model_path, dir, modes = "none,all";
    int threads = 4;
    double noise_db = 0;
    bool noisy = false;  // 0 dB (as loud as the speech) and below are ratios too
    bool fallback = true;
    double fit_up_to = 30;
    int fit_min = FIT_MIN_POSITIONS;
    bool encoder_figures = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--model") model_path = next();
        else if (a == "--corpus") dir = next();
        else if (a == "--threads") threads = std::stoi(next());
        else if (a == "--int8") modes = next();
        else if (a == "--noise") {
            noise_db = std::stod(next());
            noisy = true;
        }
        else if (a == "--no-fallback") fallback = false;
        else if (a == "--fit-up-to") fit_up_to = std::stod(next());
        else if (a == "--fit-min") fit_min = std::stoi(next());
        else if (a == "--words-only") encoder_figures = false;
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (model_path.empty() || dir.empty()) {
        std::fprintf(stderr, "usage: corpus_bench --model FILE --corpus DIR [--threads N] [--int8 none,attention,mlp,all] [--noise DB] [--no-fallback] [--fit-up-to S] [--fit-min POSITIONS] [--words-only]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<Clip> clips;
    if (fs::exists(fs::path(dir) / "manifest.json")) {  // the Piper corpus: {"clips": [{"file", "voice", "text"}]}
        std::ifstream in(fs::path(dir) / "manifest.json");
        const nlohmann::json man = nlohmann::json::parse(in);
        for (const auto& c : man.at("clips")) {
            Clip clip;
            clip.name = c.at("file").get<std::string>();
            clip.text = c.at("text").get<std::string>();
            clip.samples = read_wav((fs::path(dir) / clip.name).string());
            clips.push_back(std::move(clip));
        }
    }
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".wav" && fs::exists(fs::path(e.path()).replace_extension(".txt"))) {
            Clip c;
            c.name = e.path().stem().string();
            std::ifstream t(fs::path(e.path()).replace_extension(".txt"));
            std::getline(t, c.text);
            c.samples = read_wav(e.path().string());
            clips.push_back(std::move(c));
        }
    std::sort(clips.begin(), clips.end(), [](const Clip& a, const Clip& b) { return a.name < b.name; });
    if (noisy) {
        std::mt19937 rng(7);
        std::normal_distribution<float> nd(0.0f, 1.0f);
        for (Clip& c : clips) {
            double power = 0;
            for (float s : c.samples) power += double{s} * s;
            power /= static_cast<double>(std::max<std::size_t>(1, c.samples.size()));
            const float sd = static_cast<float>(std::sqrt(power / std::pow(10.0, noise_db / 10)));
            for (float& s : c.samples) s += sd * nd(rng);
        }
    }
    auto engine = Engine::load(model_path, threads);
    const Model& m = engine->model();
    std::printf("model %s, %zu clips, %d threads, kernels %s, noise %s, fitted context up to %g s, at least %d positions\n",
                model_path.c_str(), clips.size(), threads, kernels().name,
                noisy ? (std::to_string(noise_db) + " dB SNR").c_str() : "none", fit_up_to, fit_min);

    // The encoder's output with int8 products against the fp32 products, on each clip's first window.
    std::map<std::string, std::vector<double>> enc_err;
    for (const Clip& c : clips) {
        if (!encoder_figures) break;
        const Mel mel = log_mel(c.samples, m.filters, m.hp.n_mels, engine->pool());
        const std::vector<float> ref = encode(m, mel, 0, engine->pool(), mode("none"));
        for (const std::string& md : split(modes)) {
            if (!mode(md).int8_attention && !mode(md).int8_mlp) continue;
            const std::vector<float> got = encode(m, mel, 0, engine->pool(), mode(md));
            double num = 0, den = 0;
            for (std::size_t i = 0; i < ref.size(); ++i) {
                num += (double{got[i]} - ref[i]) * (double{got[i]} - ref[i]);
                den += double{ref[i]} * ref[i];
            }
            enc_err[md].push_back(std::sqrt(num / den));
        }
    }
    // The encoder alone on one 30 s window, fastest of five.
    if (encoder_figures) {
        const Mel mel = log_mel(clips.front().samples, m.filters, m.hp.n_mels, engine->pool());
        for (const std::string& md : split(modes)) {
            if (whole_window(md)) continue;
            double best = 1e9, best_cpu = 1e9;
            for (int r = 0; r < 5; ++r) {
                const double t0 = now(), c0 = cpu_seconds();
                encode(m, mel, 0, engine->pool(), mode(md));
                best = std::min(best, now() - t0);
                best_cpu = std::min(best_cpu, cpu_seconds() - c0);
            }
            std::printf("encoder, int8 %-9s %.3f s a window (%.3f s of processor time)\n", md.c_str(), best, best_cpu);
        }
    }
    for (auto& [md, v] : enc_err) {
        std::sort(v.begin(), v.end());
        std::printf("encoder output, int8 %-9s vs fp32: relative RMS error median %.4f, worst %.4f\n", md.c_str(),
                    v[v.size() / 2], v.back());
    }

    for (const std::string& md : split(modes)) {
        TranscribeOptions opt;
        opt.encoder = mode(md);
        opt.fit_context_up_to = whole_window(md) ? 0.0 : fit_up_to;
        opt.fit_min_positions = fit_min;
        std::map<double, std::pair<int, int>> by_length;  // bucket: errors, words
        opt.temperature_fallback = fallback;
        int errs = 0, ref_words = 0;
        std::map<float, int> temps;
        double total = 0, sys = 0;
        long faults = 0;
        std::vector<double> per;
        std::string diffs;
        static std::map<std::string, std::string> first;  // the first mode's texts: later ones print only changes
        for (const Clip& c : clips) {
            const double t0 = now(), s0 = sys_seconds();
            const long f0 = minor_faults();
            const Transcript t = engine->transcribe(c.samples, opt);
            const double dt = now() - t0;
            sys += sys_seconds() - s0;
            faults += minor_faults() - f0;
            total += dt;
            per.push_back(dt);
            const auto ref = words(c.text), hyp = words(t.text);
            const int e = edits(ref, hyp);
            errs += e;
            const double secs = static_cast<double>(c.samples.size()) / SAMPLE_RATE;
            for (double b : BUCKETS)
                if (secs <= b) {
                    by_length[b].first += e;
                    by_length[b].second += static_cast<int>(ref.size());
                    break;
                }
            ref_words += static_cast<int>(ref.size());
            for (const Segment& s : t.segments) ++temps[s.temperature];
            if (!first.count(c.name)) {
                first[c.name] = t.text;
                if (e) diffs += "    " + c.name + ": " + t.text + "\n";
            } else if (first[c.name] != t.text) {
                diffs += "    " + c.name + " now: " + t.text + "\n";
            }
        }
        std::sort(per.begin(), per.end());
        const double n_clips = static_cast<double>(clips.size());
        std::printf("int8 %-9s WER %.2f%% (%d/%d words), %.3f s a clip (median %.3f, system time %.3f s, %.0f page faults), temperatures:",
                    md.c_str(), 100.0 * errs / std::max(1, ref_words), errs, ref_words, total / n_clips, per[per.size() / 2],
                    sys / n_clips, static_cast<double>(faults) / n_clips);
        for (auto [t, n] : temps) std::printf(" %.1f x%d", static_cast<double>(t), n);
        std::printf("\n    by length:");
        double lo = 0;
        for (auto [b, ew] : by_length) {
            std::printf(" %g-%g s %.2f%% (%d/%d)", lo, b, 100.0 * ew.first / std::max(1, ew.second), ew.first, ew.second);
            lo = b;
        }
        std::printf("\n%s", diffs.c_str());
    }
    return 0;
}
