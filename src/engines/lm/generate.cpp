#include "engines/lm/generate.h"

#include <algorithm>
#include <stdexcept>

namespace ambrel::lm {

std::string chat_prompt(const std::vector<Message>& messages, const std::string& default_system) {
    std::string out;
    if (messages.empty() || messages.front().role != "system")
        out += "<|im_start|>system\n" + default_system + "<|im_end|>\n";
    for (const auto& m : messages) out += "<|im_start|>" + m.role + "\n" + m.content + "<|im_end|>\n";
    return out + "<|im_start|>assistant\n";
}

int argmax(const std::vector<float>& v) {
    return static_cast<int>(std::max_element(v.begin(), v.end()) - v.begin());
}

Generation generate(Model& model, Cache& cache, const std::vector<int>& prompt, const GenerateOptions& opt) {
    if (prompt.empty()) throw std::runtime_error("empty prompt");
    Generation g;
    g.prompt_tokens = static_cast<int>(prompt.size());
    // Keep the cache's common prefix with this prompt; at least one prompt token is fed again, for its
    // logits.
    std::size_t same = 0;
    while (same < cache.tokens.size() && same + 1 < prompt.size() && cache.tokens[same] == prompt[same])
        ++same;
    cache.truncate(static_cast<int>(same));
    g.reused_tokens = static_cast<int>(same);
    const int room = model.config().max_positions - static_cast<int>(prompt.size());
    if (room < 1) throw std::runtime_error("the prompt is longer than the model's context");
    const int max_new = std::min(opt.max_tokens, room);
    std::vector<float> logits = model.forward(
        cache, std::vector<int>(prompt.begin() + static_cast<std::ptrdiff_t>(same), prompt.end()));
    for (int n = 0; n < max_new; ++n) {
        const int next = argmax(logits);
        if (std::find(opt.stop.begin(), opt.stop.end(), next) != opt.stop.end()) {
            g.stopped = true;
            break;
        }
        g.tokens.push_back(next);
        if (std::chrono::steady_clock::now() >= opt.deadline) {
            g.timed_out = true;
            break;
        }
        if (n + 1 < max_new) logits = model.forward(cache, {next});
    }
    g.text = model.tokenizer().decode(g.tokens);
    return g;
}

}  // namespace ambrel::lm
