// The text decoder, run on several hypotheses at once (a beam, or the samples of the fallback's
// temperatures) as one batch: each weight is read once per step for all of them. The cross-attention
// keys and values are computed once per window and shared by every hypothesis. Each hypothesis's
// self-attention cache is a list of fixed-size blocks: a fork shares its parent's blocks, and a
// shared block is copied only when one of them writes into it. Caches are kept in fp16.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engines/whisper/model.h"
#include "engines/whisper/thread_pool.h"

namespace ambrel::whisper {

class Decoder {
public:
    static constexpr int BLOCK = 16;  // positions per cache block

    // `audio` is the encoder's output [n_audio_ctx x n_state]; `slots` hypotheses of up to `capacity` tokens.
    Decoder(const Model& model, const std::vector<float>& audio, int slots, int capacity, ThreadPool& pool);

    struct Row {
        int slot;
        int pos;
        int token;
    };
    // Runs the rows (each at its slot's position `pos`, caches filled below it) and gives the logits
    // [logit_rows.size() x n_vocab] of the rows listed in logit_rows.
    std::vector<float> forward(const std::vector<Row>& rows, const std::vector<int>& logit_rows);

    // Slot `to` takes the first `length` cached positions of slot `from` (and drops its own).
    void copy_slot(int from, int to, int length);
    int capacity() const { return capacity_; }
    int slots() const { return slots_; }
    // Bytes of self-attention cache blocks allocated (in use or free for reuse).
    std::size_t cache_bytes() const { return blocks_.size() * block_bytes_; }

private:
    std::uint8_t* writable(int slot, int pos);
    int new_block();
    void release(int slot);
    std::uint8_t* keys(int block, int layer) const;
    std::uint8_t* values(int block, int layer) const;

    const Model& m_;
    ThreadPool& pool_;
    int slots_, capacity_;
    std::vector<std::uint8_t> cross_k_;  // fp16 [layer][n x ctx]: transposed, a key is a column
    std::vector<std::uint8_t> cross_v_;  // fp16 [layer][ctx x n]
    // A block holds, for each layer, BLOCK keys transposed [n x BLOCK] and BLOCK values [BLOCK x n].
    std::size_t block_bytes_;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::vector<int> refs_;                 // hypotheses holding each block
    std::vector<int> free_;                 // blocks held by none
    std::vector<std::vector<int>> tables_;  // each slot's blocks, in position order
};

}  // namespace ambrel::whisper
