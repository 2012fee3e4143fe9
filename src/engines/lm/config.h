// The shape of a decoder-only transformer as its checkpoint's config.json gives it.
#pragma once

#include <string>
#include <vector>

namespace ambrel::lm {

struct Config {
    std::string model_type;  // "llama" or "qwen2"
    int hidden = 0;
    int intermediate = 0;
    int layers = 0;
    int heads = 0;
    int kv_heads = 0;
    int head_dim = 0;
    int vocab = 0;
    int max_positions = 0;
    float rms_eps = 1e-5f;
    float rope_theta = 10000.0f;
    bool tied_embeddings = false;
    bool qkv_bias = false;  // qwen2 and llama with attention_bias
    std::vector<int> eos_ids;
};

// Reads config.json text; throws std::runtime_error for what this engine does not run (another
// architecture, an activation other than SiLU, rope scaling).
Config parse_config(const std::string& json_text);

}  // namespace ambrel::lm
