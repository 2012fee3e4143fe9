// ambrel-hear --model FILE [--threads N] [--max-tokens N]: loads the model once, says {"ready": true, ...} on standard
// output, then answers the requests of hear/protocol.h until standard input ends. FILE is a model file or a
// published checkpoint's folder.
// ambrel-hear --convert FOLDER --out FILE [--type f16|q8_0]: writes a checkpoint as a model file of our own.
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

#include "engines/whisper/checkpoint.h"
#include "engines/whisper/whisper.h"
#include "hear/protocol.h"
#include "textrules/rules.h"

namespace {

int usage() {
    std::cerr << "usage: ambrel-hear --model FILE|FOLDER [--threads N] [--max-tokens N]\n"
                 "       ambrel-hear --convert FOLDER --out FILE [--type f16|q8_0]\n";
    return 2;
}

int convert(const std::string& folder, const std::string& out, const std::string& type) {
    if (out.empty() || (type != "f16" && type != "q8_0")) return usage();
    const auto t0 = std::chrono::steady_clock::now();
    try {
        ambrel::whisper::save_checkpoint_as(folder, type == "q8_0" ? ambrel::whisper::DType::Q8_0 : ambrel::whisper::DType::F16, out);
    } catch (const std::exception& e) {
        std::cerr << "ambrel-hear: " << e.what() << "\n";
        return 1;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::cout << "converted " << folder << " to " << out << " (" << type << ") in " << ms << " ms\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string model, convert_from, out, type = "f16";
    int threads = ambrel::whisper::default_threads();
    int max_tokens = ambrel::whisper::TranscribeOptions{}.max_tokens;  // tokens per 30 s window
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--model" && i + 1 < argc) {
            model = argv[++i];
        } else if (a == "--convert" && i + 1 < argc) {
            convert_from = argv[++i];
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--type" && i + 1 < argc) {
            type = argv[++i];
        } else if (a == "--max-tokens" && i + 1 < argc) {
            try {
                max_tokens = std::stoi(argv[++i]);
            } catch (const std::exception&) {
                max_tokens = 0;
            }
            if (max_tokens < 1 || max_tokens > 224) return usage();
        } else if (a == "--threads" && i + 1 < argc) {
            try {
                threads = std::stoi(argv[++i]);
            } catch (const std::exception&) {
                threads = 0;
            }
            if (threads < 1 || threads > 64) return usage();
        } else {
            return usage();
        }
    }
    if (!convert_from.empty()) return model.empty() ? convert(convert_from, out, type) : usage();
    if (model.empty()) return usage();
    std::ios::sync_with_stdio(false);

    std::unique_ptr<ambrel::whisper::Engine> engine;
    const auto t0 = std::chrono::steady_clock::now();
    try {
        engine = ambrel::whisper::Engine::load(model, threads);
    } catch (const std::exception& e) {
        std::cout << ambrel::Json{{"ready", false}, {"error", e.what()}}.dump(
                         -1, ' ', false, ambrel::Json::error_handler_t::replace)
                  << std::endl;
        return 1;
    }
    const auto load_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::cout << ambrel::Json{{"ready", true}, {"load_ms", load_ms}, {"threads", threads}}.dump()
              << std::endl;

    ambrel::hear::Handlers h;
    // The same options as `ambrel-cli transcribe --local`, so both hear the same words.
    h.hear = [&engine, max_tokens](const std::vector<float>& samples, const std::string& prompt) {
        ambrel::whisper::TranscribeOptions opt;
        opt.initial_prompt = prompt;
        opt.max_tokens = max_tokens;
        return engine->transcribe(samples, opt).text;
    };
    h.clean = [](const std::string& text, const ambrel::Json& rules) -> std::optional<std::string> {
        std::optional<std::string> clean = ambrel::cleanup(text);
        if (!clean) return std::nullopt;
        return ambrel::apply_replacements(ambrel::lists(*clean), rules);
    };
    ambrel::hear::serve(std::cin, std::cout, h);
    return 0;
}
