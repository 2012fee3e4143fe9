// Where one dictation's time goes, on a real model and real clips: the log-mel features, the encoder
// (the 30 s window), the decoder's set-up (the cross-attention's keys and values of every layer, and
// the initial tokens) and the beam search (per token), each the median of several runs, as the engine
// runs them (its threads, its workspace kept from run to run). Load excluded.
//
// phases_bench --model FILE [--threads N] [--runs N] [--self-attention int8|scores|fp32] CLIP.wav...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engines/whisper/decoder_kernels.h"
#include "engines/whisper/decoding.h"
#include "engines/whisper/encoder.h"
#include "engines/whisper/kernels.h"
#include "engines/whisper/mel.h"
#include "engines/whisper/wav.h"
#include "engines/whisper/whisper.h"
#include "engines/whisper/workspace.h"

using namespace ambrel::whisper;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string model_path;
    int threads = 4, runs = 5;
    std::vector<std::string> wavs;
    EncodeOptions enc_opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--model" || a == "--threads" || a == "--runs") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--model") model_path = v;
            else if (a == "--threads") threads = std::stoi(v);
            else runs = std::max(1, std::stoi(v));
        } else if (a == "--self-attention" && i + 1 < argc) {
            // int8 (the default), scores (the mix in fp32) or fp32
            const std::string v = argv[++i];
            enc_opt.int8_scores = v != "fp32";
            enc_opt.int8_mix = v == "int8";
        } else if (a.starts_with("--")) {
            std::fprintf(stderr, "phases_bench: unknown option %s\n", a.c_str());
            return 2;
        } else {
            wavs.push_back(a);
        }
    }
    if (model_path.empty() || wavs.empty()) {
        std::fprintf(stderr, "usage: phases_bench --model FILE [--threads N] [--runs N] [--self-attention int8|scores|fp32] CLIP.wav...\n");
        return 2;
    }
    auto engine = Engine::load(model_path, threads);
    const Model& m = engine->model();
    ThreadPool& pool = engine->pool();
    Workspace work;
    std::printf("model %s, %d threads, kernels %s, decoder rows %s, median of %d runs\n", model_path.c_str(), threads,
                kernels().name, decoder_kernels().name, runs);
    std::printf("%-28s %7s %7s %8s %9s %8s %7s %9s\n", "clip", "audio_s", "mel_s", "encode_s", "cross_s", "beam_s",
                "tokens", "token_ms");
    for (const std::string& path : wavs) {
        const std::vector<float> samples = read_wav(path);
        std::vector<double> t_mel, t_enc, t_cross, t_beam;
        std::size_t tokens = 0;
        for (int r = 0; r < runs + 1; ++r) {  // the first run warms up
            double t0 = now();
            const Mel mel = log_mel(samples, m.filters, m.hp.n_mels, pool);
            const double t1 = now();
            const std::vector<float> enc = encode(m, mel, 0, pool, enc_opt, &work);
            const double t2 = now();
            WindowDecoder dec(m, engine->tokenizer(), enc, {}, BEAM_SIZE, 224, pool, true, &work);
            const double t3 = now();
            const DecodeResult res = dec.decode(DecodeOptions{});
            const double t4 = now();
            if (r == 0) continue;
            t_mel.push_back(t1 - t0);
            t_enc.push_back(t2 - t1);
            t_cross.push_back(t3 - t2);
            t_beam.push_back(t4 - t3);
            tokens = res.tokens.size();
        }
        const std::string name = path.substr(path.find_last_of('/') + 1);
        std::printf("%-28s %7.2f %7.3f %8.3f %9.3f %8.3f %7zu %9.1f\n", name.c_str(),
                    static_cast<double>(samples.size()) / SAMPLE_RATE, median(t_mel), median(t_enc), median(t_cross),
                    median(t_beam), tokens, 1e3 * median(t_beam) / static_cast<double>(std::max<std::size_t>(1, tokens + 1)));
    }
    return 0;
}
