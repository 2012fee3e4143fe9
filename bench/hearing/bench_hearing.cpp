// bench_hearing [--idle-secs N] [--fast]
// 1. CPU of the open microphone at idle (target: under 1% of one core), on the real audio layer;
//    without a sound server in the environment it starts the test's private one with a virtual mic.
// 2. Encoder speed: a minute of voice-like audio through the Ogg Opus stream, as times real time.
// 3. Key-up to upload-ready for a 10 s dictation: blocks fed at the real pace while the key is
//    held (--fast feeds them at once), then the time from finish() until the upload has its bytes.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "audio/mic.h"
#include "encoder/opus_stream.h"
#include "speech/transcriber.h"

using namespace ambrel;
using Clock = std::chrono::steady_clock;

namespace {

double cpu_secs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<float> voice_like(std::size_t n) {
    std::vector<float> x(n);
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / 16000.0;
        phase += 2 * M_PI * (140 + 60 * std::sin(2 * M_PI * 0.7 * t)) / 16000.0;
        double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);
        x[i] = static_cast<float>(0.3 * env * (std::sin(phase) + 0.5 * std::sin(2 * phase)) + 0.01 * std::sin(7919.0 * i));
    }
    return x;
}

std::string vmic_dir;
void vmic(const std::string& args) {
    std::string cmd = std::string("bash '") + AMBREL_SOURCE_DIR + "/tests/audio/vmic.sh' '" + vmic_dir + "' " + args;
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "vmic %s failed\n", args.c_str());
}

void idle_cpu(double secs) {
    bool own = !std::getenv("PULSE_SERVER");
    if (own) {
        vmic_dir = (std::filesystem::temp_directory_path() / ("ambrel-bench-vmic-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(vmic_dir);
        vmic("start");
        setenv("XDG_RUNTIME_DIR", (vmic_dir + "/run").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + vmic_dir + "/run/native").c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", (vmic_dir + "/client.conf").c_str(), 1);
    }
    {
        Settings settings(std::filesystem::temp_directory_path() / "ambrel-bench-settings.json");
        std::atomic<long> blocks{0};
        MicOptions o;
        o.settings = &settings;
        Mic mic([&](const Block&) { ++blocks; }, {}, o);
        if (!mic.open()) {
            std::printf("mic idle: no microphone could be opened\n");
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(2));  // settle
            double c0 = cpu_secs();
            auto t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(secs));
            double cpu = cpu_secs() - c0, wall = since(t0);
            std::printf("mic idle: %.2f%% of one core over %.1f s (target < 1%%), mic ok: %s\n", 100 * cpu / wall, wall,
                        mic.ok() ? "yes" : "no");
            // The same with a recording running (the blocks go to a counter).
            mic.start();
            c0 = cpu_secs();
            t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(secs / 2));
            cpu = cpu_secs() - c0, wall = since(t0);
            mic.stop();
            std::printf("mic recording: %.2f%% of one core, %ld blocks in %.1f s\n", 100 * cpu / wall, blocks.load(), wall);
        }
    }
    if (own) {
        vmic("stop");
        std::filesystem::remove_all(vmic_dir);
    }
}

void encoder_speed() {
    Encoder enc;
    enc.warm();
    std::vector<float> x = voice_like(60 * 16000);
    auto t0 = Clock::now();
    auto s = enc.stream();
    for (std::size_t at = 0; at < x.size(); at += BLOCK) s->feed(x.data() + at, BLOCK);
    auto ogg = s->finish(60.0);
    double took = since(t0);
    std::printf("encoder: 60 s of audio in %.3f s = %.0fx real time, %zu bytes (%.1f kb/s)\n", took, 60.0 / took,
                ogg ? ogg->size() : 0, ogg ? ogg->size() * 8 / 60.0 / 1000 : 0.0);
}

void key_up(bool fast) {
    Settings settings(std::filesystem::temp_directory_path() / "ambrel-bench-settings.json");
    Pool pool(POOL_SIZE, "speech-bench");
    Encoder enc;
    enc.warm();
    std::promise<Clock::time_point> ready;
    std::atomic<std::size_t> bytes{0};
    TranscriberOptions o;
    o.settings = &settings;
    o.encoder = &enc;
    o.pool = &pool;
    o.upload = [&](const std::string& data, const std::string&, bool, double, const std::string&, const std::string&) {
        ready.set_value(Clock::now());
        bytes = data.size();
        return Reply{"ok", "", false, "", ""};
    };
    Transcriber t(o);
    std::vector<float> x = voice_like(10 * 16000);
    std::vector<Block> pre;
    for (std::size_t at = 0; at < static_cast<std::size_t>(PREROLL * BLOCK); at += BLOCK)
        pre.emplace_back(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + BLOCK));
    t.begin(pre);
    auto next = Clock::now();
    for (std::size_t at = PREROLL * BLOCK; at < x.size(); at += BLOCK) {
        t.feed(Block(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + BLOCK)));
        if (!fast) std::this_thread::sleep_until(next += std::chrono::milliseconds(20));
    }
    auto up = Clock::now();
    auto r = t.finish(x, "tok");
    auto at = ready.get_future().get();
    r->server();
    std::printf("key-up to upload-ready (10 s dictation, %s): %.1f ms, %zu bytes of Ogg\n", fast ? "fed at once" : "fed at the real pace",
                std::chrono::duration<double, std::milli>(at - up).count(), bytes.load());
}

}  // namespace

int main(int argc, char** argv) {
    double idle = 10;
    bool fast = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--idle-secs" && i + 1 < argc) idle = std::atof(argv[++i]);
        else if (a == "--fast") fast = true;
        else {
            std::fprintf(stderr, "usage: bench_hearing [--idle-secs N] [--fast]\n");
            return 2;
        }
    }
    encoder_speed();
    key_up(fast);
    idle_cpu(idle);
    return 0;
}
