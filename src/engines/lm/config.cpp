#include "engines/lm/config.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace ambrel::lm {

namespace {

int positive(const nlohmann::json& j, const char* key) {
    if (!j.contains(key) || !j[key].is_number_integer() || j[key].get<long long>() < 1 ||
        j[key].get<long long>() > (1 << 20))
        throw std::runtime_error(std::string("config.json: ") + key + " missing or out of range");
    return j[key].get<int>();
}

}  // namespace

Config parse_config(const std::string& json_text) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(json_text);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("config.json is not JSON: ") + e.what());
    }
    if (!j.is_object()) throw std::runtime_error("config.json is not an object");
    Config c;
    c.model_type = j.value("model_type", "");
    if (c.model_type != "llama" && c.model_type != "qwen2")
        throw std::runtime_error("config.json: model_type \"" + c.model_type +
                                 "\" is not a Llama-style decoder");
    if (j.value("hidden_act", "silu") != "silu")
        throw std::runtime_error("config.json: only SiLU MLPs are run");
    if (j.contains("rope_scaling") && !j["rope_scaling"].is_null())
        throw std::runtime_error("config.json: rope scaling is not supported");
    if (j.value("mlp_bias", false)) throw std::runtime_error("config.json: MLP biases are not supported");
    c.hidden = positive(j, "hidden_size");
    c.intermediate = positive(j, "intermediate_size");
    c.layers = positive(j, "num_hidden_layers");
    c.heads = positive(j, "num_attention_heads");
    c.kv_heads = j.contains("num_key_value_heads") ? positive(j, "num_key_value_heads") : c.heads;
    c.head_dim = j.contains("head_dim") ? positive(j, "head_dim") : c.hidden / c.heads;
    c.vocab = positive(j, "vocab_size");
    c.max_positions = j.contains("max_position_embeddings") ? positive(j, "max_position_embeddings") : 2048;
    c.rms_eps = j.value("rms_norm_eps", 1e-6f);
    c.rope_theta = j.value("rope_theta", 10000.0f);
    c.tied_embeddings = j.value("tie_word_embeddings", false);
    c.qkv_bias = c.model_type == "qwen2" || j.value("attention_bias", false);
    if (c.heads % c.kv_heads != 0)
        throw std::runtime_error("config.json: heads not a multiple of key-value heads");
    if (c.head_dim % 2 != 0 || c.hidden % 32 != 0 || c.intermediate % 32 != 0 ||
        c.head_dim * c.heads % 32 != 0)
        throw std::runtime_error("config.json: sizes not multiples of 32");
    if (j.contains("eos_token_id")) {
        const auto& e = j["eos_token_id"];
        if (e.is_number_integer()) c.eos_ids.push_back(e.get<int>());
        if (e.is_array())
            for (const auto& v : e)
                if (v.is_number_integer()) c.eos_ids.push_back(v.get<int>());
    }
    return c;
}

}  // namespace ambrel::lm
