// The encoder on its own, for timing a build against another from outside the process: mel and
// encoder of one 30 s window, repeated, on a random q8_0 model in the real base.en or small.en shape.
// Prints the time of each window and the peak memory.
//
// encoder_bench [--size base|small] [--threads N] [--reps N] [--dir DIR]
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engines/whisper/encoder.h"
#include "engines/whisper/kernels.h"
#include "engines/whisper/mel.h"
#include "engines/whisper/whisper.h"
#include "whisper/tiny_model.h"

using namespace ambrel::whisper;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void write_model(int state, int heads, int layers, const std::string& path) {
    if (std::filesystem::exists(path)) return;
    test::TinySpec spec;
    spec.n_audio_ctx = 1500;
    spec.n_text_ctx = 448;
    spec.n_mels = 80;
    spec.n_state = state;
    spec.n_head = heads;
    spec.n_layer = layers;
    spec.matrix_type = 8;
    spec.q8_scale = 1.0f / (40.0f * std::sqrt(static_cast<float>(state)));
    const std::vector<std::uint8_t> bytes = test::tiny_model(spec);
    const std::string tmp = path + ".part";
    std::ofstream(tmp, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
    std::string size = "small",
                dir = (std::filesystem::temp_directory_path() / "ambrel-whisper-bench").string();
    int threads = 4, reps = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--size")
            size = argv[i + 1];
        else if (k == "--threads")
            threads = std::stoi(argv[i + 1]);
        else if (k == "--reps")
            reps = std::stoi(argv[i + 1]);
        else if (k == "--dir")
            dir = argv[i + 1];
    }
    const bool small = size == "small";
    std::filesystem::create_directories(dir);
    const std::string path = dir + (small ? "/small.en-q8_0.bin" : "/base.en-q8_0.bin");
    write_model(small ? 768 : 512, small ? 12 : 8, small ? 12 : 6, path);

    double t0 = now();
    auto engine = Engine::load(path, threads);
    const double load = now() - t0;
    const Model& m = engine->model();
    std::vector<float> win(CHUNK_SAMPLES);
    for (std::size_t i = 0; i < win.size(); ++i)
        win[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * static_cast<double>(i) / 16000.0));
    std::printf("kernels %s, %s.en q8_0, %d threads, load %.3fs, window:", kernels().name, size.c_str(),
                threads, load);
    for (int r = 0; r < reps; ++r) {
        t0 = now();
        const Mel mel = log_mel(win, m.filters, m.hp.n_mels, engine->pool());
        const std::vector<float> out = encode(m, mel, 0, engine->pool());
        std::printf(" %.3fs", now() - t0);
        std::fflush(stdout);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("; peak %ld MB\n", ru.ru_maxrss / 1024);
    return 0;
}
