// ambrel-cli transcribe --local: the local speech engine on a WAV file.
#include <chrono>
#include <iostream>

#include "cli/audio_file.h"
#include "cli/command.h"
#include "engines/whisper/kernels.h"
#include "engines/whisper/wav.h"
#include "engines/whisper/whisper.h"

namespace {

int run(const std::vector<std::string>& argv) {
    ambrel::cli::Args args(argv, {"local", "model", "threads", "prompt", "max-tokens"}, {"timings"});
    if (!args.ok()) return ambrel::cli::usage_error("transcribe", args.error());
    if (!args.positional().empty()) return ambrel::cli::usage_error("transcribe", "unexpected argument " + args.positional()[0]);
    if (!args.has("local")) return ambrel::cli::usage_error("transcribe", "--local FILE.wav is needed");
    if (!args.has("model")) return ambrel::cli::usage_error("transcribe", "--model PATH is needed");
    int threads = ambrel::whisper::default_threads();
    if (args.has("threads")) {
        try {
            threads = std::stoi(args.value("threads"));
        } catch (const std::exception&) {
            threads = 0;
        }
        if (threads < 1 || threads > 64) return ambrel::cli::usage_error("transcribe", "--threads takes a number from 1 to 64");
    }
    int max_tokens = ambrel::whisper::TranscribeOptions{}.max_tokens;
    if (args.has("max-tokens")) {
        try {
            max_tokens = std::stoi(args.value("max-tokens"));
        } catch (const std::exception&) {
            max_tokens = 0;
        }
        if (max_tokens < 1 || max_tokens > 224) return ambrel::cli::usage_error("transcribe", "--max-tokens takes a number from 1 to 224");
    }
    std::vector<float> samples;
    try {
        samples = ambrel::cli::read_audio_16k_mono(args.value("local"));
    } catch (const std::exception& e) {
        return ambrel::cli::failure("transcribe", e.what());
    }
    try {
        auto t0 = std::chrono::steady_clock::now();
        auto engine = ambrel::whisper::Engine::load(args.value("model"), threads);
        auto t1 = std::chrono::steady_clock::now();
        ambrel::whisper::TranscribeOptions opt;
        opt.initial_prompt = args.value("prompt");
        opt.max_tokens = max_tokens;
        ambrel::whisper::Transcript t = engine->transcribe(samples, opt);
        auto t2 = std::chrono::steady_clock::now();
        std::cout << t.text << "\n";
        if (args.has("timings"))
            std::cerr << "loaded in " << std::chrono::duration<double>(t1 - t0).count() << " s, heard "
                      << samples.size() / 16000.0 << " s in " << std::chrono::duration<double>(t2 - t1).count() << " s, kernels "
                      << ambrel::whisper::kernels().name << "\n";
    } catch (const std::exception& e) {
        return ambrel::cli::failure("transcribe", e.what());
    }
    return ambrel::cli::OK;
}

}  // namespace

AMBREL_COMMAND("transcribe", "hear a WAV file with the local speech engine",
               "ambrel-cli transcribe --local FILE.wav --model PATH [--threads N] [--prompt TEXT] [--max-tokens N] [--timings]\n"
               "  Prints the words the local Whisper engine hears in FILE.wav (16 kHz mono, 16-bit PCM or\n"
               "  32-bit float), with beam search and the optional initial prompt (for example names).\n"
               "  PATH is a model file (scripts/get-model makes them) or a published checkpoint's folder.",
               run);
