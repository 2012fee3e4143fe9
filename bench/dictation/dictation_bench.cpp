// Key-down and key-up are bookkeeping only: what one start + stop costs the hotkey's worker, and a
// whole dictation through finishing and the paster, against instant fakes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "dictation/pipeline.h"

namespace {

using namespace ambrel;

struct InstantMic : MicPort {
    std::optional<std::vector<Block>> start() override { return std::vector<Block>(35, Block(320, 0.01f)); }
    Recording stop() override { return Recording{std::vector<float>(16000, 0.2f), 1.0, 0.2}; }
    std::vector<Block> blocks() override { return std::vector<Block>(50, Block(320, 0.1f)); }
    double learned_gain() override { return 1.0; }
    double learn(const std::vector<float>&) override { return 0.1; }
    double gain_for(double) override { return 1.0; }
    void save(const std::vector<float>&, const std::string&, const std::string&) override {}
    void play_start_tone() override {}
    void play_stop_tone() override {}
};

struct InstantResult : Result {
    Reply server(double) override { return Reply{reply_status::OK, "words", false, "", ""}; }
};

struct InstantTranscriber : TranscriberPort {
    void begin(const std::vector<Block>&) override {}
    void feed(const Block&) override {}
    std::shared_ptr<Result> finish(std::vector<float>, const std::string&) override {
        return std::make_shared<InstantResult>();
    }
    std::string local(const std::vector<float>&) override { return "words"; }
};

void KeyDownKeyUp(benchmark::State& state) {
    InstantMic mic;
    InstantTranscriber tr;
    FakeTimers timers;
    std::atomic<int> typed{0};
    DictationHooks h;
    h.finished_before = [](const std::vector<Block>&) { return true; };  // hand over inside the key-up
    h.type_text = [&](const std::string&, const std::function<bool()>&, const std::function<bool()>&) {
        ++typed;
        return true;
    };
    Dictation d(mic, tr, timers, h);
    d.set_state(IDLE);
    for (auto _ : state) {
        d.start();
        d.stop();
    }
    state.counters["dictations"] = static_cast<double>(state.iterations());
    while (d.finishing() > 0) std::this_thread::yield();
}
BENCHMARK(KeyDownKeyUp)->Unit(benchmark::kMicrosecond);

void WholeDictationTyped(benchmark::State& state) {
    InstantMic mic;
    InstantTranscriber tr;
    FakeTimers timers;
    std::atomic<long> typed{0};
    DictationHooks h;
    h.finished_before = [](const std::vector<Block>&) { return true; };
    h.type_text = [&](const std::string&, const std::function<bool()>&, const std::function<bool()>&) {
        ++typed;
        return true;
    };
    Dictation d(mic, tr, timers, h);
    d.set_state(IDLE);
    long want = 0;
    for (auto _ : state) {
        d.start();
        d.stop();
        ++want;
        while (typed.load() < want) std::this_thread::yield();
    }
}
BENCHMARK(WholeDictationTyped)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
