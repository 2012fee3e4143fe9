// Speed of our voice-activity forward pass, single thread: microseconds per 32 ms window,
// and the end-of-speech check for one second of audio at key-up.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "engines/silero/model.h"
#include "engines/silero/stretches.h"
#include "tailcheck/tailcheck.h"

namespace {

namespace silero = ambrel::silero;

std::filesystem::path model_file() {
    return std::filesystem::path(AMBREL_SOURCE_DIR) / "resources" / silero::MODEL_FILE;
}

// Speech-like input: a voiced buzz with noise; the cost does not depend on the content.
std::vector<float> audio(std::size_t n) {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / silero::RATE;
        s[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 140 * t) + 0.1 * std::sin(2 * M_PI * 720 * t)) +
               noise(rng);
    }
    return s;
}

const silero::Model& model() {
    static const silero::Model m = silero::Model::load(model_file());
    return m;
}

void BM_Window(benchmark::State& state) {
    std::vector<float> s = audio(silero::WINDOW * 64);
    silero::State st;
    std::size_t i = 0;
    for (auto _ : state) {
        float p = model().step(st, std::span<const float, silero::WINDOW>(
                                       s.data() + (i++ % 64) * silero::WINDOW, silero::WINDOW));
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
    // How many times faster than real time (a window covers 32 ms).
    state.counters["x_realtime"] =
        benchmark::Counter(0.032 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Window)->Unit(benchmark::kMicrosecond);

// The voice filter over a longer recording (what the local engine does before decoding).
void BM_Stretches30s(benchmark::State& state) {
    std::vector<float> s = audio(30 * silero::RATE);
    for (auto _ : state) benchmark::DoNotOptimize(silero::speech_stretches(model(), s, {}));
    state.counters["x_realtime"] =
        benchmark::Counter(30.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Stretches30s)->Unit(benchmark::kMillisecond);

void BM_KeyUpCheck(benchmark::State& state) {
    ambrel::TailCheck check(ambrel::TailCheck::silero(model_file()));
    check.warm();
    check.wait_warm();
    if (!check.loaded()) {
        state.SkipWithError("the model did not load: run scripts/bootstrap");
        return;
    }
    std::vector<float> s = audio(3 * silero::RATE);
    std::vector<std::vector<float>> blocks;
    for (std::size_t pos = 0; pos < s.size(); pos += 320)
        blocks.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(pos),
                            s.begin() + static_cast<std::ptrdiff_t>(pos + 320));
    for (auto _ : state) benchmark::DoNotOptimize(check.finished_before(blocks));
}
BENCHMARK(BM_KeyUpCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::filesystem::exists(model_file())) {
        std::fprintf(stderr, "silero_bench: %s is missing: run scripts/bootstrap\n", model_file().c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
