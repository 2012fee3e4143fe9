// The audio encoder: two convolutions with GELU, positions, pre-norm attention blocks, a final norm.
#pragma once

#include <vector>

#include "engines/whisper/mel.h"
#include "engines/whisper/model.h"
#include "engines/whisper/thread_pool.h"

namespace ambrel::whisper {

// Which of the encoder's products with q8_0 weights run in int8 (activations quantised per block of
// 32): the attention's four (and the decoder's cross-attention keys and values) and the MLP's two.
struct EncodeOptions {
    bool int8_attention = true;
    bool int8_mlp = true;
    // With q8_0 weights, the self-attention's scores (queries against keys) and its mix of the values
    // in int8 products, queries, keys, values and the softmax's weights quantised per 32 on the fly.
    bool int8_scores = true;
    bool int8_mix = true;
    // Positions encoded (0: n_audio_ctx, the whole 30 s window): a short clip's context, its
    // positional embedding cut to fit, costs its length and not 30 s.
    int positions = 0;
};

class Workspace;

// Encodes the 2 * positions frames of `mel` from frame `start` on; gives [positions x n_audio_state].
// The activations are held in `work` when given (kept for the next call), else in memory of its own.
std::vector<float> encode(const Model& model, const Mel& mel, int start, ThreadPool& pool, const EncodeOptions& options = {},
                          Workspace* work = nullptr);

// The scores and the mix in int8 products when asked (and the head width a multiple of 32).
struct AttendOptions {
    bool int8_scores = false;
    bool int8_mix = false;
};

// Multi-head self-attention of t positions: q and v [t x n], the keys transposed, kt [n x t], into out
// [t x n]; out may be q itself. Blocks of queries meet blocks of keys with a running maximum and sum,
// so no t x t matrix is ever held.
void attend(ThreadPool& pool, const float* q, const float* kt, const float* v, int t, int n, int heads,
            float* out, const AttendOptions& options = {});

}  // namespace ambrel::whisper
