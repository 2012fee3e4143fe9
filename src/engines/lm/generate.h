// Greedy generation with stop tokens, and the chat layout of the instruct models this engine runs.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engines/lm/model.h"

namespace ambrel::lm {

struct Message {
    std::string role;  // "system", "user" or "assistant"
    std::string content;
};

// The conversation as the model was tuned on it, ending with the opening of the assistant's turn:
// "<|im_start|>{role}\n{content}<|im_end|>\n" per message, then "<|im_start|>assistant\n". Without a
// system message the model's own default one goes first.
std::string chat_prompt(const std::vector<Message>& messages, const std::string& default_system);

struct GenerateOptions {
    int max_tokens = 256;
    std::vector<int> stop;  // ids that end the answer (not part of it)
    // Stop at this moment (steady clock); the answer so far comes back with `timed_out` set.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

struct Generation {
    std::vector<int> tokens;  // the answer's tokens, without the stop token
    std::string text;
    bool stopped = false;  // ended on a stop token
    bool timed_out = false;
    int prompt_tokens = 0;
    int reused_tokens = 0;  // of the prompt, already in the cache
};

// Greedy decoding of `prompt` (token ids) after whatever prefix of it the cache already holds.
Generation generate(Model& model, Cache& cache, const std::vector<int>& prompt, const GenerateOptions& opt);

// The index of the largest value (the first on a tie).
int argmax(const std::vector<float>& v);

}  // namespace ambrel::lm
