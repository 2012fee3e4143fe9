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

class Workspace;

class Decoder {
public:
    static constexpr int BLOCK = 8;  // positions per cache block

    // `audio` is the encoder's output [positions x n_state], at most n_audio_ctx positions (fewer for a
    // context sized to a short clip); `slots` hypotheses of up to `capacity` tokens. `int8_cross`: the
    // cross-attention's keys and values from q8_0 weights in int8 products (as the encoder's). They are
    // held in `work` when given (which must then outlive the decoder and serve nothing else meanwhile).
    // `int8_attend`: a q8_0 model's cross-attention itself in int8 products, its keys and values
    // packed as int8 tiles (about two thirds of the fp16 bytes each step reads).
    Decoder(const Model& model, const std::vector<float>& audio, int slots, int capacity, ThreadPool& pool,
            bool int8_cross = true, Workspace* work = nullptr, bool int8_attend = true);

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
    // Slot 0's first `length` positions (computed) become every slot's: rows go on from there, each
    // slot's own positions in blocks of their own, and the prefix is never copied.
    void share_prefix(int length);
    // Self-attention cache bytes one hypothesis holds per position.
    static std::size_t bytes_per_position(const Model& model) {
        return model.dec.size() * 2 * static_cast<std::size_t>(model.hp.n_text_state) * 2;
    }
    int capacity() const { return capacity_; }
    int slots() const { return slots_; }
    // Bytes of self-attention cache blocks allocated (in use or free for reuse).
    std::size_t cache_bytes() const { return blocks_.size() * block_bytes_; }

private:
    struct Span {
        int block, pos, count;  // positions pos..pos+count-1, from the block's start
    };
    std::vector<Span> spans(int slot, int len) const;
    std::uint8_t* writable(int slot, int pos);
    int new_block();
    void release(int slot);
    std::uint8_t* keys(int block, int layer) const;
    std::uint8_t* values(int block, int layer) const;

    const Model& m_;
    ThreadPool& pool_;
    int slots_, capacity_;
    int audio_ctx_;  // the encoder's positions
    std::vector<std::uint8_t> own_;  // the keys and values when no workspace was given
    // Per layer, in fp16: the keys transposed [n x ctx] (a key is a column), then the values [ctx x n].
    std::uint8_t* cross_k_ = nullptr;
    // In the int8 form, per layer and head: the keys as tiles of Q8_TILE_ROWS positions (dh / 32
    // blocks), then the values transposed as tiles of Q8_TILE_ROWS of the head's dimensions over every
    // position (ceil(ctx / 32) blocks, the tail zero).
    bool int8_attend_ = false;
    std::size_t key_tile_bytes_ = 0, value_tile_bytes_ = 0;  // per head
    // A block holds, for each layer, BLOCK keys transposed [n x BLOCK] and BLOCK values [BLOCK x n].
    std::size_t block_bytes_;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::vector<int> refs_;                 // hypotheses holding each block
    std::vector<int> free_;                 // blocks held by none
    std::vector<std::vector<int>> tables_;  // each slot's blocks from prefix_len_ on, in position order
    std::vector<int> prefix_;               // the shared prefix's blocks
    int prefix_len_ = 0;
};

}  // namespace ambrel::whisper
