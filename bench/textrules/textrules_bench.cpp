// The offline text rules on a 2,000-word dictation: microseconds per word for each stage and for
// the finished text (cleanup -> lists -> replacements, as the finishing step applies them).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "textrules/rules.h"

namespace {

constexpr int WORDS = 2000;

// Sentences the local engine gives back: commands, fillers, repeats, cancels, lists, rule phrases.
const char* const SENTENCES[] = {
    "Um, so I need you to, uh, build the the website by Friday period",
    "Send it Monday. Scratch that, Tuesday.",
    "The trial period ended on Monday and the contract period ends in May.",
    "hello there question mark new paragraph second thing comma done",
    "Make a list: eggs, milk and bread.",
    "Number one, fix the header. Number two, fix the footer. Let me know if that can be done.",
    "By the way, it works on my machine as soon as possible exclamation mark",
    "He said open quote we are shipping close quote and then left new line",
    "Meet at 5 p.m. tomorrow with Dr. smith from Acme Inc. period",
    "It is very very good, wait, wait, I I think so so so.",
    "Shopping list: apples, pears, plums. Thanks!",
    "We opened a new line of credit for the the rental period 1/15 to 2/15 period",
};

std::string dictation() {
    std::string out;
    int words = 0;
    for (std::size_t k = 0; words < WORDS; ++k) {
        std::string s = SENTENCES[k % std::size(SENTENCES)];
        for (std::size_t i = 0; i < s.size() && words < WORDS;) {
            std::size_t j = s.find(' ', i);
            if (j == std::string::npos) j = s.size();
            out += s.substr(i, j - i) + " ";
            ++words;
            i = j + 1;
        }
    }
    return out;
}

ambrel::Json rules() {
    ambrel::Json r = ambrel::Json::array();
    const char* pairs[][2] = {{"by the way", "BTW"}, {"as soon as possible", "ASAP"},
                              {"acme", "Acme Corp"}, {"my machine", "my laptop"},
                              {"website", "site"},   {"dr.", "Doctor"}};
    for (auto& p : pairs) r.push_back({{"say", p[0]}, {"write", p[1]}});
    for (int k = 0; k < 24; ++k) r.push_back({{"say", "phrase number " + std::to_string(k)}, {"write", "x"}});
    return r;
}

std::string finished(const std::string& raw, const ambrel::Json& r) {
    auto clean = ambrel::cleanup(raw);
    return clean ? ambrel::apply_replacements(ambrel::lists(*clean), r) : std::string();
}

void per_word(benchmark::State& state) {
    state.counters["per_word"] = benchmark::Counter(
        WORDS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Cleanup(benchmark::State& state) {
    std::string raw = dictation();
    for (auto _ : state) benchmark::DoNotOptimize(ambrel::cleanup(raw));
    per_word(state);
}

void BM_Lists(benchmark::State& state) {
    std::string clean = *ambrel::cleanup(dictation());
    for (auto _ : state) benchmark::DoNotOptimize(ambrel::lists(clean));
    per_word(state);
}

void BM_Replacements(benchmark::State& state) {
    std::string listed = ambrel::lists(*ambrel::cleanup(dictation()));
    ambrel::Json r = rules();
    for (auto _ : state) benchmark::DoNotOptimize(ambrel::apply_replacements(listed, r));
    per_word(state);
}

void BM_FinishedText(benchmark::State& state) {
    std::string raw = dictation();
    ambrel::Json r = rules();
    for (auto _ : state) benchmark::DoNotOptimize(finished(raw, r));
    per_word(state);
}

BENCHMARK(BM_Cleanup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lists)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Replacements)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FinishedText)->Unit(benchmark::kMicrosecond);

// A plain summary after the table: µs per word for each stage and its share of the finished text.
template <typename F>
double us_per_word(F&& f) {
    constexpr int ROUNDS = 50;
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < ROUNDS; ++k) f();
    std::chrono::duration<double, std::micro> d = std::chrono::steady_clock::now() - t0;
    return d.count() / ROUNDS / WORDS;
}

void summary() {
    std::string raw = dictation();
    std::string clean = *ambrel::cleanup(raw);
    std::string listed = ambrel::lists(clean);
    ambrel::Json r = rules();
    double c = us_per_word([&] { benchmark::DoNotOptimize(ambrel::cleanup(raw)); });
    double l = us_per_word([&] { benchmark::DoNotOptimize(ambrel::lists(clean)); });
    double p = us_per_word([&] { benchmark::DoNotOptimize(ambrel::apply_replacements(listed, r)); });
    double f = us_per_word([&] { benchmark::DoNotOptimize(finished(raw, r)); });
    std::printf("\n%d-word dictation (%zu bytes), %zu rules:\n", WORDS, raw.size(), r.size());
    std::printf("  cleanup       %.3f us/word  (%.0f%% of finished)\n", c, 100 * c / f);
    std::printf("  lists         %.3f us/word  (%.0f%%)\n", l, 100 * l / f);
    std::printf("  replacements  %.3f us/word  (%.0f%%)\n", p, 100 * p / f);
    std::printf("  finished text %.3f us/word  = %.2f ms for the dictation\n", f, f * WORDS / 1000);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}
