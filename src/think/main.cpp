// ambrel-think --model FOLDER [--threads N] [--weights f16|q8_0]: loads a checkpoint folder once,
// says {"ready": true, ...} on standard output, then answers the requests of think/protocol.h.
#include <chrono>
#include <iostream>
#include <string>

#include "engines/lm/generate.h"
#include "think/protocol.h"

namespace {

int usage() {
    std::cerr << "usage: ambrel-think --model FOLDER [--threads N] [--weights f16|q8_0]\n";
    return 2;
}

long long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}

int max_tokens_of(const ambrel::Json& req) {
    const auto& v = req.contains("max_tokens") ? req["max_tokens"] : ambrel::Json(256);
    if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > ambrel::think::MAX_TOKENS)
        throw std::runtime_error("max_tokens must be 1 to " + std::to_string(ambrel::think::MAX_TOKENS));
    return v.get<int>();
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    int threads = ambrel::whisper::default_threads();
    auto weights = ambrel::lm::WeightType::Q8_0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--model" && i + 1 < argc) {
            folder = argv[++i];
        } else if (a == "--threads" && i + 1 < argc) {
            try {
                threads = std::stoi(argv[++i]);
            } catch (const std::exception&) {
                threads = 0;
            }
            if (threads < 1 || threads > 64) return usage();
        } else if (a == "--weights" && i + 1 < argc) {
            const std::string w = argv[++i];
            if (w == "f16")
                weights = ambrel::lm::WeightType::F16;
            else if (w == "q8_0")
                weights = ambrel::lm::WeightType::Q8_0;
            else
                return usage();
        } else {
            return usage();
        }
    }
    if (folder.empty()) return usage();
    std::ios::sync_with_stdio(false);
    using ambrel::Json;
    std::unique_ptr<ambrel::lm::Model> model;
    const auto t0 = std::chrono::steady_clock::now();
    try {
        model = ambrel::lm::Model::load(folder, weights, threads);
    } catch (const std::exception& e) {
        std::cout << Json{{"ready", false}, {"error", e.what()}}.dump(-1, ' ', false,
                                                                      Json::error_handler_t::replace)
                  << std::endl;
        return 1;
    }
    std::cout << Json{{"ready", true},
                      {"load_ms", ms_since(t0)},
                      {"threads", model->threads()},
                      {"weights", weights == ambrel::lm::WeightType::F16 ? "f16" : "q8_0"},
                      {"weight_bytes", model->weight_bytes()}}
                     .dump()
              << std::endl;

    const auto& tok = model->tokenizer();
    std::vector<int> stop = model->config().eos_ids;
    for (const char* s : {"<|im_end|>", "<|endoftext|>"})
        if (int id = tok.id_of(s); id >= 0) stop.push_back(id);
    ambrel::lm::Cache cache;
    ambrel::think::serve(std::cin, std::cout, [&](const Json& req) -> Json {
        const std::string op = req["op"].get<std::string>();
        const auto start = std::chrono::steady_clock::now();
        if (op == "encode") {
            if (!req.contains("text") || !req["text"].is_string())
                throw std::runtime_error("encode needs a text");
            return Json{{"tokens", tok.encode(req["text"].get<std::string>())}};
        }
        std::vector<int> prompt;
        if (op == "chat") {
            if (!req.contains("messages") || !req["messages"].is_array() || req["messages"].empty())
                throw std::runtime_error("chat needs messages");
            std::vector<ambrel::lm::Message> messages;
            for (const auto& m : req["messages"]) {
                if (!m.is_object() || !m.contains("role") || !m["role"].is_string() ||
                    !m.contains("content") || !m["content"].is_string())
                    throw std::runtime_error("each message needs a role and a content");
                messages.push_back({m["role"].get<std::string>(), m["content"].get<std::string>()});
            }
            prompt = tok.encode(ambrel::lm::chat_prompt(messages, "You are a helpful AI assistant."));
        } else if (op == "complete") {
            if (!req.contains("tokens") || !req["tokens"].is_array() || req["tokens"].empty())
                throw std::runtime_error("complete needs tokens");
            for (const auto& t : req["tokens"]) {
                if (!t.is_number_integer() || t.get<long long>() < 0 ||
                    t.get<long long>() >= model->config().vocab)
                    throw std::runtime_error("token out of range");
                prompt.push_back(t.get<int>());
            }
        } else {
            throw std::runtime_error("unknown op " + op);
        }
        ambrel::lm::GenerateOptions opt;
        opt.max_tokens = max_tokens_of(req);
        opt.stop = stop;
        if (req.contains("ms") && req["ms"].is_number() && req["ms"].get<double>() > 0)
            opt.deadline = start + std::chrono::milliseconds(static_cast<long long>(req["ms"].get<double>()));
        if (static_cast<int>(prompt.size()) + 1 > model->config().max_positions)
            throw std::runtime_error("the prompt is longer than the model's context");
        const auto g = ambrel::lm::generate(*model, cache, prompt, opt);
        return Json{{"text", g.text},
                    {"tokens", g.tokens},
                    {"ms", ms_since(start)},
                    {"stopped", g.stopped},
                    {"timed_out", g.timed_out},
                    {"prompt_tokens", g.prompt_tokens},
                    {"reused_tokens", g.reused_tokens}};
    });
    return 0;
}
