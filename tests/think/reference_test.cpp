// The engine against transformers' greedy answers (bench/lm/reference.py, stored), on the smallest
// checkpoint: the tokenizer's ids for each chat prompt and the greedy tokens at f16 must be the same.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engines/lm/generate.h"
#include "think/model_dir.h"

namespace ambrel::lm {
namespace {

nlohmann::json expected() {
    EXPECT_NE(std::getenv("AMBREL_SOURCE_DIR"), nullptr);
    std::ifstream in(std::string(std::getenv("AMBREL_SOURCE_DIR")) + "/tests/think/reference_135m.json");
    return nlohmann::json::parse(in);
}

std::unique_ptr<Model> load(WeightType type) {
    const std::string dir = test::model_dir();
    if (dir.empty() || !std::ifstream(dir + "/model.safetensors").good()) return nullptr;
    return Model::load(dir, type, 4);
}

TEST(LmReference, SameTokensAndGreedyAnswersAsTheReferenceAtF16) {
    auto model = load(WeightType::F16);
    if (!model)
        GTEST_SKIP() << "SmolLM2-135M-Instruct is not in the hub's cache (scripts/deps/lm.sh fetches it)";
    const auto& tok = model->tokenizer();
    const std::vector<int> stop = {tok.id_of("<|im_end|>"), tok.id_of("<|endoftext|>")};
    Cache cache;  // shared: each prompt reuses what it has in common with the one before
    const auto reference = expected();
    for (const auto& item : reference["prompts"]) {
        const auto text = item["text"].get<std::string>();
        const auto prompt = item["prompt_tokens"].get<std::vector<int>>();
        EXPECT_EQ(tok.encode(text), prompt) << text;
        EXPECT_EQ(tok.decode(prompt, true), text);
        GenerateOptions opt;
        opt.max_tokens = 48;
        opt.stop = stop;
        const auto g = generate(*model, cache, prompt, opt);
        EXPECT_EQ(g.tokens, item["tokens"].get<std::vector<int>>()) << text << "\n-> " << g.text;
    }
}

TEST(LmReference, Q8WeightsKeepTheAnswersClose) {
    // q8_0 rounds every weight: the answers may part from the reference, but not at the start.
    auto model = load(WeightType::Q8_0);
    if (!model)
        GTEST_SKIP() << "SmolLM2-135M-Instruct is not in the hub's cache (scripts/deps/lm.sh fetches it)";
    Cache cache;
    int agree = 0;
    const auto reference = expected();
    for (const auto& item : reference["prompts"]) {
        GenerateOptions opt;
        opt.max_tokens = 8;
        const auto want = item["tokens"].get<std::vector<int>>();
        const auto g = generate(*model, cache, item["prompt_tokens"].get<std::vector<int>>(), opt);
        for (std::size_t i = 0; i < want.size() && i < g.tokens.size() && i < 8; ++i) {
            if (g.tokens[i] != want[i]) break;
            ++agree;
        }
    }
    EXPECT_GE(agree, 30) << "of the first tokens (up to 8) of 6 answers";
}

TEST(LmReference, ReusedCacheGivesTheSameLogitsAsAFreshOne) {
    auto model = load(WeightType::F16);
    if (!model)
        GTEST_SKIP() << "SmolLM2-135M-Instruct is not in the hub's cache (scripts/deps/lm.sh fetches it)";
    // Long enough that the whole prompt goes through the wide (BLAS) products, the steps not.
    const auto ids = model->tokenizer().encode(
        "The quick brown fox jumps over the lazy dog, and then it runs back into the dark green woods again.");
    ASSERT_GE(ids.size(), 20u);
    Cache whole, stepped;
    const auto a = model->forward(whole, ids);
    std::vector<float> b;
    for (int id : ids) b = model->forward(stepped, {id});
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); i += 97) EXPECT_NEAR(a[i], b[i], 2e-3f) << i;
    EXPECT_EQ(argmax(a), argmax(b));
    stepped.truncate(3);  // back to three tokens, then on again
    for (std::size_t i = 3; i < ids.size(); ++i) b = model->forward(stepped, {ids[i]});
    EXPECT_EQ(argmax(a), argmax(b));
    EXPECT_THROW(model->forward(stepped, {model->config().vocab}), std::runtime_error);
}

}  // namespace
}  // namespace ambrel::lm
