// A decoder-only transformer (Llama-style: RMSNorm, rotary positions, grouped-query attention, a
// SiLU-gated MLP) loaded from a checkpoint folder: config.json, tokenizer.json, model.safetensors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/lm/config.h"
#include "engines/lm/tokenizer.h"
#include "engines/whisper/thread_pool.h"

namespace ambrel::lm {

enum class WeightType { F16, Q8_0 };

// A weight matrix [rows x cols] in fp16 or q8_0 blocks (34 bytes per 32 values), one row after another.
struct Weights {
    WeightType type = WeightType::F16;
    int rows = 0, cols = 0;
    std::size_t row_bytes = 0;
    std::vector<std::uint8_t> data;
    const std::uint8_t* row(int j) const { return data.data() + static_cast<std::size_t>(j) * row_bytes; }
};

// The keys and values of the positions seen so far, kept in fp32 (as the reference keeps them).
struct Cache {
    int length = 0;
    std::vector<int> tokens;               // what was fed, in order
    std::vector<std::vector<float>> k, v;  // per layer: [position][kv_heads * head_dim]
    // Forgets everything from position n on.
    void truncate(int n);
};

class Model {
  public:
    // Throws std::runtime_error naming what is missing or not supported.
    static std::unique_ptr<Model> load(const std::string& folder, WeightType type, int threads);

    const Config& config() const { return config_; }
    const Tokenizer& tokenizer() const { return tokenizer_; }
    WeightType weight_type() const { return type_; }
    int threads() const { return pool_->size(); }
    std::size_t weight_bytes() const;

    // Feeds `tokens` after what `cache` holds and returns the logits after the last one
    // (vocabulary-sized). Throws when the context would pass max_positions.
    std::vector<float> forward(Cache& cache, const std::vector<int>& tokens);

  private:
    struct Layer {
        std::vector<float> attn_norm, mlp_norm, qkv_bias;
        Weights qkv, o, gate_up, down;
    };
    Model() = default;
    void attention(const Layer& l, Cache& cache, int layer, int m, const float* qkv, float* out);

    Config config_;
    Tokenizer tokenizer_;
    WeightType type_ = WeightType::F16;
    std::vector<Layer> layers_;
    Weights embed_, head_;  // head_ empty when tied to the embeddings
    std::vector<float> norm_;
    std::vector<float> inv_freq_;
    std::unique_ptr<whisper::ThreadPool> pool_;
};

}  // namespace ambrel::lm
