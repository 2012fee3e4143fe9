// The audio encoder: two convolutions with GELU, positions, pre-norm attention blocks, a final norm.
#pragma once

#include <vector>

#include "engines/whisper/mel.h"
#include "engines/whisper/model.h"
#include "engines/whisper/thread_pool.h"

namespace ambrel::whisper {

// Encodes the 3000 frames of `mel` from frame `start` on; gives [n_audio_ctx x n_audio_state].
std::vector<float> encode(const Model& model, const Mel& mel, int start, ThreadPool& pool);

// Multi-head self-attention of t positions: q and v [t x n], the keys transposed, kt [n x t], into out
// [t x n]; out may be q itself. Blocks of queries meet blocks of keys with a running maximum and sum,
// so no t x t matrix is ever held.
void attend(ThreadPool& pool, const float* q, const float* kt, const float* v, int t, int n, int heads,
            float* out);

}  // namespace ambrel::whisper
