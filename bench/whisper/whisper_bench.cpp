// Speed and memory of the local speech engine on random models in the real base.en and small.en
// shapes, q8_0 and f16: model load, encoder per 30 s window, one decoder step of a 5-wide beam,
// whole dictations of 5 s and 20 s with and without the temperature fallback, and peak memory.
//
// whisper_bench [--quick] [--sizes base,small] [--types q8_0,f16] [--threads 1,4,8] [--dir DIR]
//   The report: one block per model, type and thread count (--quick: base.en q8_0 at 4 threads).
// whisper_bench --only MEASURE --size base|small --type q8_0|f16 --threads N [--dir DIR]
//   One measure alone, for timing the whole process from outside; MEASURE is one of encode, step,
//   clip5, clip5-fallback, clip20, clip20-fallback.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engines/whisper/decoder.h"
#include "engines/whisper/decoding.h"
#include "engines/whisper/encoder.h"
#include "engines/whisper/kernels.h"
#include "engines/whisper/mel.h"
#include "engines/whisper/whisper.h"
#include "whisper/tiny_model.h"

using namespace ambrel::whisper;

namespace {

struct Size {
    const char* name;
    const char* key;
    int state, heads, layers;
};

const Size SIZES[] = {{"base.en", "base", 512, 8, 6}, {"small.en", "small", 768, 12, 12}};
const char* TYPES[] = {"q8_0", "f16"};

// About three tokens a second of dictation.
constexpr int TOKENS_PER_SECOND = 3;
constexpr int STEPS = 20;  // decoder steps timed

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::vector<float> speechlike(std::size_t n) {
    std::vector<float> a(n);
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / 16000.0;
        a[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t) * std::sin(2 * M_PI * 3 * t) + 0.05 * std::sin(2 * M_PI * 2100 * t));
    }
    return a;
}

bool is_matrix(const std::string& name) {
    for (const char* end : {".query.weight", ".key.weight", ".value.weight", ".out.weight", ".mlp.0.weight", ".mlp.2.weight",
                            "token_embedding.weight"})
        if (name.ends_with(end)) return true;
    return false;
}

void write_model(const Size& s, const std::string& type, const std::string& path) {
    if (std::filesystem::exists(path)) return;
    test::TinySpec spec;
    spec.n_audio_ctx = 1500;
    spec.n_text_ctx = 448;
    spec.n_mels = 80;
    spec.n_state = s.state;
    spec.n_head = s.heads;
    spec.n_layer = s.layers;
    // The same spread of weights in both types: q8_0 values of +-100 steps, f16 values scaled to match.
    const float spread = 1.0f / (40.0f * std::sqrt(static_cast<float>(s.state)));
    spec.q8_scale = spread;
    if (type == "f16") {
        spec.matrix_type = 1;
        spec.edit_values = [spread](const std::string& name, std::vector<float>& v) {
            if (!is_matrix(name)) return;
            for (float& x : v) x *= 200.0f * spread;
        };
    }
    const std::vector<std::uint8_t> bytes = test::tiny_model(spec);
    const std::string tmp = path + ".part";
    std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::rename(tmp, path);
}

long peak_mb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}

struct Clip {
    double seconds = 0;
    int temperatures = 0;  // how many of the fallback's temperatures ran
};

Clip clip(Engine& engine, double secs, bool fallback) {
    TranscribeOptions opt;
    opt.temperature_fallback = fallback;
    opt.skip_silence = false;
    opt.max_tokens = static_cast<int>(TOKENS_PER_SECOND * secs);
    const std::vector<float> a = speechlike(static_cast<std::size_t>(secs * 16000));
    const double t0 = now();
    const Transcript t = engine.transcribe(a, opt);
    Clip c;
    c.seconds = now() - t0;
    const float last = t.segments.empty() ? 0.0f : t.segments.back().temperature;
    for (float x : TEMPERATURES) c.temperatures += x <= last + 1e-6f ? 1 : 0;
    return c;
}

double encode_once(Engine& engine) {
    const Model& m = engine.model();
    const std::vector<float> win = speechlike(CHUNK_SAMPLES);
    const double t0 = now();
    const Mel mel = log_mel(win, m.filters, m.hp.n_mels, engine.pool());
    encode(m, mel, 0, engine.pool());
    return now() - t0;
}

// Median time of one decoder step with 5 hypotheses of a beam, each at its own cached position.
double decoder_step(Engine& engine, int steps) {
    const Model& m = engine.model();
    const std::vector<float> win = speechlike(CHUNK_SAMPLES);
    const Mel mel = log_mel(win, m.filters, m.hp.n_mels, engine.pool());
    const std::vector<float> audio = encode(m, mel, 0, engine.pool());
    Decoder dec(m, audio, BEAM_SIZE, 8 + steps, engine.pool());
    dec.forward({{0, 0, m.sp.sot}, {0, 1, m.sp.no_timestamps}}, {1});
    for (int b = 1; b < BEAM_SIZE; ++b) dec.copy_slot(0, b, 2);
    std::vector<double> t(static_cast<std::size_t>(steps));
    for (int p = 2; p < 2 + steps; ++p) {
        std::vector<Decoder::Row> rows;
        std::vector<int> which;
        for (int b = 0; b < BEAM_SIZE; ++b) {
            rows.push_back({b, p, 1000 + 7 * b + p});
            which.push_back(b);
        }
        const double t0 = now();
        dec.forward(rows, which);
        t[static_cast<std::size_t>(p - 2)] = now() - t0;
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void report(const Size& s, const std::string& type, const std::string& path, int threads, bool quick) {
    double t0 = now();
    auto engine = Engine::load(path, threads);
    const double load = now() - t0;
    // A second load with the file in the page cache: the figure a person sees after the first dictation.
    t0 = now();
    Engine::load(path, threads);
    const double load_cached = now() - t0;

    encode_once(*engine);  // warm-up
    const int reps = quick || threads == 1 ? 1 : 2;
    std::vector<double> enc;
    for (int i = 0; i < reps; ++i) enc.push_back(encode_once(*engine));
    std::sort(enc.begin(), enc.end());
    const double step = decoder_step(*engine, quick ? 10 : STEPS);
    const Clip c5 = clip(*engine, 5, false), c5f = clip(*engine, 5, true);
    const Clip c20 = clip(*engine, 20, false), c20f = clip(*engine, 20, true);

    std::printf("%-8s %-4s %d thr | load %3.0f ms (cached %3.0f ms) | encoder/30s %6.3f s | step, beam of 5 %6.1f ms\n", s.name,
                type.c_str(), threads, load * 1e3, load_cached * 1e3, enc.front(), step * 1e3);
    std::printf("%-8s %-4s %d thr | 5 s %6.2f s, with fallback %6.2f s (%.2fx, %d temperatures) | 20 s %6.2f s, with fallback %6.2f s (%.2fx, %d temperatures) | peak %ld MB\n",
                s.name, type.c_str(), threads, c5.seconds, c5f.seconds, c5f.seconds / c5.seconds, c5f.temperatures, c20.seconds,
                c20f.seconds, c20f.seconds / c20.seconds, c20f.temperatures, peak_mb());
    std::fflush(stdout);
}

// Peak memory of one 5 s dictation with the fallback, in a process of its own (what a person's
// machine sees; the report's own peak includes its other measures).
long dictation_peak_mb(const std::string& path, int threads) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        auto engine = Engine::load(path, threads);
        clip(*engine, 5, true);
        long mb = peak_mb();
        if (write(fds[1], &mb, sizeof mb) != sizeof mb) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    long mb = -1;
    if (read(fds[0], &mb, sizeof mb) != sizeof mb) mb = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return mb;
}

int only(const std::string& what, const std::string& path, int threads) {
    auto engine = Engine::load(path, threads);
    if (what == "encode") {
        std::printf("encoder/30s %.3f s\n", encode_once(*engine));
    } else if (what == "step") {
        std::printf("step, beam of 5 %.1f ms\n", decoder_step(*engine, STEPS) * 1e3);
    } else if (what == "clip5" || what == "clip5-fallback" || what == "clip20" || what == "clip20-fallback") {
        const Clip c = clip(*engine, what.starts_with("clip5") ? 5 : 20, what.ends_with("-fallback"));
        std::printf("%s %.2f s, %d temperatures\n", what.c_str(), c.seconds, c.temperatures);
    } else {
        std::fprintf(stderr, "whisper_bench: unknown measure %s\n", what.c_str());
        return 2;
    }
    return 0;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string item; std::getline(ss, item, ',');) out.push_back(item);
    return out;
}

bool listed(const std::string& list, const std::string& item) {
    const std::vector<std::string> items = split(list);
    return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

int main(int argc, char** argv) {
    std::string sizes = "base,small", types = "q8_0,f16", threads = "1,4,8", what;
    std::string dir = (std::filesystem::temp_directory_path() / "ambrel-whisper-bench").string();
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        if (k == "--quick") {
            quick = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "whisper_bench: %s needs a value\n", k.c_str());
            return 2;
        }
        const std::string v = argv[++i];
        if (k == "--sizes" || k == "--size") sizes = v;
        else if (k == "--types" || k == "--type") types = v;
        else if (k == "--threads") threads = v;
        else if (k == "--dir") dir = v;
        else if (k == "--only") what = v;
        else {
            std::fprintf(stderr, "whisper_bench: unknown option %s\n", k.c_str());
            return 2;
        }
    }
    if (quick) {
        sizes = "base";
        types = "q8_0";
        threads = "4";
    }
    std::filesystem::create_directories(dir);
    auto model_path = [&](const Size& s, const std::string& type) {
        const std::string path = dir + "/" + s.name + "-" + type + ".bin";
        write_model(s, type, path);
        return path;
    };
    if (!what.empty()) {
        for (const Size& s : SIZES)
            if (sizes == s.key || sizes == s.name) return only(what, model_path(s, types), std::stoi(threads));
        std::fprintf(stderr, "whisper_bench: --only takes one --size (base or small)\n");
        return 2;
    }

    std::printf("kernels: %s (chosen at run time); random weights in the real shapes; models in %s\n", kernels().name, dir.c_str());
    std::printf("clips: %d tokens a second of audio; fallback: random weights are never confident, so every temperature runs\n",
                TOKENS_PER_SECOND);
    for (const Size& s : SIZES) {
        if (!listed(sizes, s.key)) continue;
        for (const char* type : TYPES) {
            if (!listed(types, type)) continue;
            const std::string path = model_path(s, type);
            for (const std::string& t : split(threads)) {
                const int n = std::stoi(t);
                const long alone = dictation_peak_mb(path, n);
                std::fflush(stdout);
                pid_t pid = fork();  // each report in its own process, so that its peak memory is its own
                if (pid == 0) {
                    report(s, type, path, n, quick);
                    _exit(0);
                }
                int status = 0;
                waitpid(pid, &status, 0);
                std::printf("%-8s %-4s %d thr | one 5 s dictation with fallback, alone: peak %ld MB\n", s.name, type, n, alone);
            }
        }
    }
    return 0;
}
