// ambrel-cli transcribe --local: the local speech engine on a WAV file.
#include <chrono>
#include <iostream>

#include "cli/audio_file.h"
#include "cli/command.h"
#include "core/json.h"
#include "engines/whisper/kernels.h"
#include "engines/whisper/wav.h"
#include "engines/whisper/whisper.h"

namespace {

// One line for a file: its words, and each window's tokens and scores (for comparing engines).
std::string json_line(const std::string& file, const ambrel::whisper::Transcript& t, double ms) {
    ambrel::Json segments = ambrel::Json::array();
    for (const auto& s : t.segments)
        segments.push_back({{"tokens", s.tokens}, {"text", s.text}, {"temperature", s.temperature},
                            {"avg_logprob", s.avg_logprob}, {"no_speech_prob", s.no_speech_prob}});
    return ambrel::Json{{"file", file}, {"text", t.text}, {"segments", segments}, {"ms", ms}}.dump(-1, ' ', false,
                                                                                                 nlohmann::json::error_handler_t::replace);
}

int number(const ambrel::cli::Args& args, const std::string& name, int fallback) {
    if (!args.has(name)) return fallback;
    try {
        return std::stoi(args.value(name));
    } catch (const std::exception&) {
        return 0;
    }
}

int run(const std::vector<std::string>& argv) {
    ambrel::cli::Args args(argv, {"local", "model", "threads", "prompt", "max-tokens", "beam"}, {"timings", "json", "no-fallback"});
    if (!args.ok()) return ambrel::cli::usage_error("transcribe", args.error());
    if (!args.has("local")) return ambrel::cli::usage_error("transcribe", "--local FILE.wav is needed");
    if (!args.has("model")) return ambrel::cli::usage_error("transcribe", "--model PATH is needed");
    const int threads = number(args, "threads", ambrel::whisper::default_threads());
    if (threads < 1 || threads > 64) return ambrel::cli::usage_error("transcribe", "--threads takes a number from 1 to 64");
    const int max_tokens = number(args, "max-tokens", ambrel::whisper::TranscribeOptions{}.max_tokens);
    if (max_tokens < 1 || max_tokens > 224) return ambrel::cli::usage_error("transcribe", "--max-tokens takes a number from 1 to 224");
    const int beam = number(args, "beam", ambrel::whisper::TranscribeOptions{}.beam_size);
    if (beam < 1 || beam > 16) return ambrel::cli::usage_error("transcribe", "--beam takes a number from 1 to 16");
    // Further files after the options are heard in turn by the one loaded model.
    std::vector<std::string> files{args.value("local")};
    files.insert(files.end(), args.positional().begin(), args.positional().end());
    // Every file is read before the model is loaded: a bad one is named at once.
    std::vector<std::vector<float>> audio;
    try {
        for (const std::string& file : files) audio.push_back(ambrel::cli::read_audio_16k_mono(file));
    } catch (const std::exception& e) {
        return ambrel::cli::failure("transcribe", e.what());
    }
    try {
        auto t0 = std::chrono::steady_clock::now();
        auto engine = ambrel::whisper::Engine::load(args.value("model"), threads);
        auto t1 = std::chrono::steady_clock::now();
        if (args.has("timings"))
            std::cerr << "loaded in " << std::chrono::duration<double>(t1 - t0).count() << " s, kernels "
                      << ambrel::whisper::kernels().name << "\n";
        ambrel::whisper::TranscribeOptions opt;
        opt.initial_prompt = args.value("prompt");
        opt.max_tokens = max_tokens;
        opt.beam_size = beam;
        opt.temperature_fallback = !args.has("no-fallback");
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& file = files[i];
            std::vector<float> samples = std::move(audio[i]);
            auto t2 = std::chrono::steady_clock::now();
            ambrel::whisper::Transcript t = engine->transcribe(samples, opt);
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t2).count();
            if (args.has("json"))
                std::cout << json_line(file, t, secs * 1000.0) << std::endl;
            else
                std::cout << t.text << std::endl;
            if (args.has("timings")) std::cerr << file << ": heard " << samples.size() / 16000.0 << " s in " << secs << " s\n";
        }
    } catch (const std::exception& e) {
        return ambrel::cli::failure("transcribe", e.what());
    }
    return ambrel::cli::OK;
}

}  // namespace

AMBREL_COMMAND("transcribe", "hear a WAV file with the local speech engine",
               "ambrel-cli transcribe --local FILE.wav --model PATH [--threads N] [--prompt TEXT] [--max-tokens N]\n"
               "                      [--beam N] [--no-fallback] [--json] [--timings] [MORE.wav...]\n"
               "  Prints the words the local Whisper engine hears in FILE.wav (16 kHz mono, 16-bit PCM or\n"
               "  32-bit float), with beam search (--beam 1: greedy) and the optional initial prompt (for\n"
               "  example names), retrying hotter when the text degenerates (unless --no-fallback). More files\n"
               "  are heard in turn with the one loaded model. --json: a line per file with its text and each\n"
               "  window's tokens, temperature and scores. PATH is a model file (scripts/get-model makes them)\n"
               "  or a published checkpoint's folder.",
               run);
