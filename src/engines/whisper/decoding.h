// Decoding one 30 s window: beam search (or sampling at a temperature), the token filters for
// dictation (no timestamps, no blank start, no non-speech symbols) and the scores the fallback reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/whisper/decoder.h"
#include "engines/whisper/model.h"
#include "engines/whisper/tokenizer.h"

namespace ambrel::whisper {

inline constexpr int BEAM_SIZE = 5;
inline constexpr int BEST_OF = 5;

struct DecodeOptions {
    int beam_size = BEAM_SIZE;
    int best_of = BEST_OF;
    int max_tokens = 224;       // tokens sampled per window at most
    float temperature = 0.0f;   // 0: beam search; above: sampling
    std::uint64_t seed = 0;
};

struct DecodeResult {
    std::vector<int> tokens;  // sampled text tokens, end-of-text excluded
    double sum_logprob = 0;
    double avg_logprob = 0;   // sum / (tokens + 1)
    double no_speech_prob = 0;
    float temperature = 0;
};

// The tokens the decoder starts from: [<|startofprev|> prompt...] <|startoftranscript|> [lang task]
// <|notimestamps|>; the prompt keeps its last n_text_ctx/2 - 1 tokens. sot_index gets the place of
// <|startoftranscript|>.
std::vector<int> initial_tokens(const Model& model, const std::vector<int>& prompt, int& sot_index);

// Ids never sampled in dictation: symbols that are not speech and every special token but end-of-text.
std::vector<int> suppressed_tokens(const Model& model, const Tokenizer& tok);

// One window's decoding, shared by every temperature of the fallback: the cross-attention keys and
// values and the initial tokens are run through the decoder once, at construction. Each decode()
// starts from there (beam search or sampling, at most `slots` hypotheses, `max_tokens` tokens).
class WindowDecoder {
public:
    WindowDecoder(const Model& model, const Tokenizer& tok, const std::vector<float>& audio, const std::vector<int>& prompt,
                  int slots, int max_tokens, ThreadPool& pool, bool int8_cross = true, Workspace* work = nullptr);
    ~WindowDecoder();
    WindowDecoder(const WindowDecoder&) = delete;
    WindowDecoder& operator=(const WindowDecoder&) = delete;

    DecodeResult decode(const DecodeOptions& opt);
    // Samples at several temperatures (each above zero) as one batch, each temperature with its own
    // samples and its own draws, as when decoded alone. Gives the result of the first option, in
    // order, that `accept` takes (else the last one's), and stops as soon as that is settled.
    DecodeResult decode_first(const std::vector<DecodeOptions>& options, const std::function<bool(const DecodeResult&)>& accept);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// A window decoded once (a WindowDecoder made for these options).
DecodeResult decode_window(const Model& model, const Tokenizer& tok, const std::vector<float>& audio,
                           const std::vector<int>& prompt, const DecodeOptions& opt, ThreadPool& pool);

// Bytes of text over bytes of its deflated form (repetitive text compresses well).
double compression_ratio(const std::string& text);

}  // namespace ambrel::whisper
