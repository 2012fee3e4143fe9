/*
 * Runs a batch of token rows through the text decoder's layers and returns logits for the rows
 * asked for. The constructor projects the encoder's output through each layer's cross-attention
 * weights once and packs the result, which forward() then reads at every step. Self-attention
 * caches are reached through per-slot tables of reference-counted blocks: writable() gives a row a
 * block it alone holds before forward() writes, and spans() lists the blocks it reads. copy_slot()
 * and share_prefix() move only block numbers and counts. A row reads every position from 0 to its
 * own, so the earlier ones must be computed before it or in the same call.
 */
#include "engines/whisper/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "engines/whisper/decoder_kernels.h"
#include "engines/whisper/kernels.h"
#include "engines/whisper/ops.h"
#include "engines/whisper/workspace.h"

namespace ambrel::whisper {

namespace {

// One weight matrix of a product: y [m x w.rows] = x [m x w.cols] * w^T (+ bias).
struct Product {
    const Matrix& w;
    const float* bias;
    float* y;
};

// Products of the same rows with one or more matrices, split across the pool in one run; each
// matrix row is read once for all the rows.
void multiply(ThreadPool& pool, const float* x, int m, std::initializer_list<Product> products) {
    const Kernels& k = kernels();
    const DecoderKernels& dk = decoder_kernels();
    // The width comes from the first product, so the list must not be empty and every matrix in it
    // must have the same number of columns.
    const int kdim = products.begin()->w.cols;
    int total = 0;
    bool q8 = false;
    for (const Product& p : products) {
        total += p.w.rows;
        // One q8_0 matrix in the list is enough to have the input quantized, once for all of them;
        // f16 and f32 matrices still read the floats in x.
        q8 = q8 || p.w.type == DType::Q8_0;
    }
    const int nb = kdim / QK8_0;
    std::vector<std::int8_t> xq;
    std::vector<float> xd;
    if (q8) {
        xq.resize(static_cast<std::size_t>(m) * kdim);
        xd.resize(static_cast<std::size_t>(m) * nb);
        for (int i = 0; i < m; ++i)
            quantize_q8(x + static_cast<std::size_t>(i) * kdim, kdim, xq.data() + static_cast<std::size_t>(i) * kdim,
                        xd.data() + static_cast<std::size_t>(i) * nb);
    }
    // Even-sized runs of weight rows, about three per thread.
    const int per = std::max(2, ((total + 3 * pool.size() - 1) / (3 * pool.size()) + 1) / 2 * 2);
    struct Task {
        const Product* p;
        int j0, j1;
    };
    std::vector<Task> tasks;
    // With matrices of 60 and 40 rows and 4 threads, total is 100 and per is (100 + 11) / 12 = 9,
    // made even as 10, which gives 6 and 4 tasks. A run never crosses from one matrix into the
    // next, so a matrix's last run can be shorter.
    for (const Product& p : products)
        for (int j = 0; j < p.w.rows; j += per) tasks.push_back({&p, j, std::min(p.w.rows, j + per)});
    // Each task writes only columns j0 to j1 - 1 of its own product's y, so the tasks need no lock
    // between them.
    pool.run(static_cast<int>(tasks.size()), [&](int t) {
        const Task& task = tasks[static_cast<std::size_t>(t)];
        const Matrix& w = task.p->w;
        const std::size_t ys = static_cast<std::size_t>(w.rows);
        float* y = task.p->y;
        switch (w.type) {
            case DType::Q8_0: dk.q8_rows(w.data, w.row_bytes, task.j0, task.j1, nb, xq.data(), xd.data(), m, y, ys); break;
            case DType::F16: dk.f16_rows(w.data, w.row_bytes, task.j0, task.j1, kdim, x, m, y, ys); break;
            case DType::F32:
                for (int j = task.j0; j < task.j1; ++j)
                    for (int i = 0; i < m; ++i)
                        y[static_cast<std::size_t>(i) * ys + j] =
                            k.dot_f32(reinterpret_cast<const float*>(w.row(j)), x + static_cast<std::size_t>(i) * kdim, kdim);
                break;
        }
        // The bias is added by the task that has just written these columns, so no second pass
        // over the pool is needed.
        if (const float* b = task.p->bias)
            for (int i = 0; i < m; ++i)
                for (int j = task.j0; j < task.j1; ++j) y[static_cast<std::size_t>(i) * ys + j] += b[j];
    });
}

void add(std::vector<float>& x, const std::vector<float>& h) {
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += h[i];
}

}  // namespace

// The encoder's position count is derived from the size of `audio`: 576000 floats at a width of
// 384 are 1500 positions. For each layer the keys are projected into a scratch buffer and packed,
// then the values go through the same buffer. The self-attention blocks are not allocated here but
// by new_block() as rows arrive.
Decoder::Decoder(const Model& model, const std::vector<float>& audio, int slots, int capacity, ThreadPool& pool,
                 bool int8_cross, Workspace* work, bool int8_attend)
    : m_(model),
      pool_(pool),
      slots_(slots),
      capacity_(std::min(capacity, model.hp.n_text_ctx)),
      audio_ctx_(static_cast<int>(audio.size() / static_cast<std::size_t>(std::max(1, model.hp.n_text_state)))),
      block_bytes_(m_.dec.size() * 2 * BLOCK * static_cast<std::size_t>(model.hp.n_text_state) * 2),
      tables_(static_cast<std::size_t>(std::max(slots, 0))) {
    const int n = m_.hp.n_text_state, ctx = audio_ctx_;
    const std::size_t per = static_cast<std::size_t>(ctx) * n;
    // The division behind audio_ctx_ rounds down, so comparing the size with ctx * n also refuses
    // an input that ends in part of a position.
    if (ctx < 1 || ctx > m_.hp.n_audio_ctx || audio.size() != per)
        throw std::invalid_argument("encoder output does not match the model");
    const int heads = m_.hp.n_text_head, dh = n / std::max(1, heads);
    // The int8 form is chosen once, from layer 0's key matrix, and used for every layer. A head's
    // dimensions must fill whole blocks of 32, because the key tiles are dh / 32 blocks wide;
    // otherwise the fp16 form is used.
    int8_attend_ = int8_attend && !m_.dec.empty() && m_.dec[0].cross.k.type == DType::Q8_0 && dh % 32 == 0;
    const int key_tiles = (ctx + Q8_TILE_ROWS - 1) / Q8_TILE_ROWS, dim_tiles = dh / Q8_TILE_ROWS, nbq = dh / 32,
              nbv = (ctx + 31) / 32;
    // The values' blocks run over positions and are rounded up: 1500 positions take (1500 + 31) /
    // 32 = 47 blocks, room for 1504.
    key_tile_bytes_ = static_cast<std::size_t>(key_tiles) * nbq * Q8_TILE_BLOCK_BYTES;
    value_tile_bytes_ = static_cast<std::size_t>(dim_tiles) * nbv * Q8_TILE_BLOCK_BYTES;
    // Bytes of one layer's keys and values: for a short context the tiles' padding makes the int8 form
    // larger than the fp16 one.
    const std::size_t layer_bytes = int8_attend_ ? (key_tile_bytes_ + value_tile_bytes_) * heads : 4 * per;
    Carve carve;
    carve.add(cross_k_, layer_bytes * m_.dec.size());
    // Each product's output before it is narrowed: given back when the keys and values are made, so
    // that the decoding that follows does not hold it.
    std::vector<float> product(per);
    float* const tmp = product.data();
    // cross_k_ points into own_ or into the workspace once place() has run, so own_ must not be
    // resized after this.
    if (!work) own_.resize(carve.bytes());
    carve.place(work ? work->get(carve.bytes()) : own_.data());
    const Kernels& kern = kernels();
    for (std::size_t l = 0; l < m_.dec.size(); ++l) {
        WideOptions wide;
        wide.int8 = int8_cross;
        linear_wide(pool_, audio.data(), ctx, m_.dec[l].cross.k, nullptr, tmp, wide);
        if (int8_attend_) {
            // A layer's bytes are laid out head by head, each head's key tiles followed by its
            // value tiles; forward() computes the same offsets.
            std::uint8_t* base = cross_k_ + l * layer_bytes;
            // Tasks of a head and eight key tiles, or of a head and one tile of its value dimensions.
            const int key_tasks = (key_tiles + 7) / 8;
            pool_.run(heads * key_tasks, [&](int task) {
                // With 94 key tiles a head has (94 + 7) / 8 = 12 tasks, the last of which packs 6
                // tiles. Tasks write separate tiles.
                const int h = task / key_tasks, j = task % key_tasks;
                std::uint8_t* kt = base + static_cast<std::size_t>(h) * (key_tile_bytes_ + value_tile_bytes_);
                for (int k0 = j * 8 * Q8_TILE_ROWS; k0 < std::min(ctx, (j + 1) * 8 * Q8_TILE_ROWS); k0 += Q8_TILE_ROWS)
                    pack_f32_tile(tmp + static_cast<std::size_t>(k0) * n + static_cast<std::size_t>(h) * dh, static_cast<std::size_t>(n), 1,
                                  std::min(Q8_TILE_ROWS, ctx - k0), dh, nbq,
                                  kt + static_cast<std::size_t>(k0 / Q8_TILE_ROWS) * nbq * Q8_TILE_BLOCK_BYTES);
            });
            // This overwrites tmp, so the keys must be fully packed by now.
            linear_wide(pool_, audio.data(), ctx, m_.dec[l].cross.v, m_.dec[l].cross.vb.data(), tmp, wide);
            pool_.run(heads * dim_tiles, [&](int task) {
                const int h = task / dim_tiles, d = task % dim_tiles;
                std::uint8_t* vt = base + static_cast<std::size_t>(h) * (key_tile_bytes_ + value_tile_bytes_) + key_tile_bytes_;
                // The strides are swapped compared with the keys: a tile row is one dimension of
                // the head followed across all positions, which transposes the values.
                pack_f32_tile(tmp + static_cast<std::size_t>(h) * dh + static_cast<std::size_t>(d) * Q8_TILE_ROWS, 1,
                              static_cast<std::size_t>(n), Q8_TILE_ROWS, ctx, nbv, vt + static_cast<std::size_t>(d) * nbv * Q8_TILE_BLOCK_BYTES);
            });
            continue;
        }
        std::uint8_t* kt = cross_k_ + l * layer_bytes;
        pool_.run((n + 7) / 8, [&](int c) {  // eight key dimensions per task, each written as a row of ctx
            std::vector<float> col(static_cast<std::size_t>(ctx));
            for (int d = c * 8; d < std::min(n, c * 8 + 8); ++d) {
                // A key dimension lies n floats apart in tmp, so it is gathered into a contiguous
                // run before the conversion.
                for (int t = 0; t < ctx; ++t) col[static_cast<std::size_t>(t)] = tmp[static_cast<std::size_t>(t) * n + d];
                kern.f32_to_f16(col.data(), kt + 2 * static_cast<std::size_t>(d) * ctx, static_cast<std::size_t>(ctx));
            }
        });
        // The values keep their [ctx x n] order, so a single conversion fills the second half of
        // the layer's bytes, after 2 * per bytes of keys.
        linear_wide(pool_, audio.data(), ctx, m_.dec[l].cross.v, m_.dec[l].cross.vb.data(), tmp, wide);
        kern.f32_to_f16(tmp, cross_k_ + l * layer_bytes + 2 * per, per);
    }
    release_product_scratch();
}

// With a width of 384 a layer takes 2 * 8 * 384 * 2 = 12288 bytes of a block: the keys come first
// and the values start 6144 bytes in.
std::uint8_t* Decoder::keys(int block, int layer) const {
    return blocks_[static_cast<std::size_t>(block)].get() + static_cast<std::size_t>(layer) * 2 * BLOCK * m_.hp.n_text_state * 2;
}

std::uint8_t* Decoder::values(int block, int layer) const {
    return keys(block, layer) + static_cast<std::size_t>(BLOCK) * m_.hp.n_text_state * 2;
}

// Returns a block with a count of 1, which the caller must enter in a table. A reused block still
// holds old numbers, which does no harm as long as a position is written before it is read.
// Growing blocks_ moves only the owning pointers, so addresses inside existing blocks stay valid.
int Decoder::new_block() {
    int b;
    if (!free_.empty()) {
        b = free_.back();
        free_.pop_back();
    } else {
        b = static_cast<int>(blocks_.size());
        blocks_.push_back(std::make_unique<std::uint8_t[]>(block_bytes_));
        refs_.push_back(0);
    }
    refs_[static_cast<std::size_t>(b)] = 1;
    return b;
}

// Drops the slot's hold on each of its blocks; a block goes to the free list only when no other
// slot or the prefix still counts it.
void Decoder::release(int slot) {
    for (int b : tables_[static_cast<std::size_t>(slot)])
        if (--refs_[static_cast<std::size_t>(b)] == 0) free_.push_back(b);
    tables_[static_cast<std::size_t>(slot)].clear();
}

// Extends the slot's table until it covers `pos` and makes sure that the block there is held by
// this slot alone. With a prefix of 4, position 13 falls in table entry (13 - 4) / 8 = 1, at place
// 1 of that block.
std::uint8_t* Decoder::writable(int slot, int pos) {
    if (pos < prefix_len_) throw std::invalid_argument("decoder row inside the shared prefix");
    std::vector<int>& table = tables_[static_cast<std::size_t>(slot)];
    const std::size_t at = static_cast<std::size_t>((pos - prefix_len_) / BLOCK);
    while (table.size() <= at) table.push_back(new_block());
    const int b = table[at];
    if (refs_[static_cast<std::size_t>(b)] > 1) {  // shared with another hypothesis: this one gets its own copy
        const int c = new_block();
        std::memcpy(blocks_[static_cast<std::size_t>(c)].get(), blocks_[static_cast<std::size_t>(b)].get(), block_bytes_);
        // The count was above 1, so it cannot reach zero here and the old block never needs to go
        // to the free list.
        --refs_[static_cast<std::size_t>(b)];
        table[at] = c;
        return blocks_[static_cast<std::size_t>(c)].get();
    }
    return blocks_[static_cast<std::size_t>(b)].get();
}

void Decoder::copy_slot(int from, int to, int length) {
    // Must come before release(to), which would otherwise drop the very blocks to be kept.
    if (from == to) return;
    if (from < 0 || from >= slots_ || to < 0 || to >= slots_ || length < 0) throw std::invalid_argument("decoder slot out of range");
    // Blocks that both slots hold survive this, since `from` still counts them.
    release(to);
    const std::vector<int>& src = tables_[static_cast<std::size_t>(from)];
    const int own = std::max(0, length - prefix_len_);
    // Whole blocks are shared: with a prefix of 4, a length of 13 leaves 9 own positions and takes
    // 2 blocks. Places past `length` in the last one may hold the parent's later positions, but a
    // row reads only up to its own. If `from` has fewer blocks, only those are shared.
    const std::size_t blocks = std::min(src.size(), static_cast<std::size_t>((own + BLOCK - 1) / BLOCK));
    for (std::size_t i = 0; i < blocks; ++i) {
        ++refs_[static_cast<std::size_t>(src[i])];
        tables_[static_cast<std::size_t>(to)].push_back(src[i]);
    }
}

void Decoder::share_prefix(int length) {
    // Once a prefix of at least one position is set, a second call throws, because the tables
    // count their positions from prefix_len_.
    if (prefix_len_ > 0 || length < 0 || length > capacity_) throw std::invalid_argument("decoder prefix out of range");
    std::vector<int>& first = tables_[0];
    const std::size_t blocks = static_cast<std::size_t>((length + BLOCK - 1) / BLOCK);
    if (first.size() < blocks) throw std::invalid_argument("decoder prefix not computed");
    prefix_.assign(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(blocks));
    // The prefix must take its hold before the slots are released, or slot 0's blocks would reach
    // zero and be handed out again.
    for (int b : prefix_) ++refs_[static_cast<std::size_t>(b)];
    for (int slot = 0; slot < slots_; ++slot) release(slot);
    prefix_len_ = length;
}

// Gives the runs that cover positions 0 to len - 1 in order, without gaps. With a prefix of 10 and
// len 20 they are 0-7 and 8-9 from the prefix, then 10-17 and 18-19 from the slot's own blocks,
// which start afresh after the prefix.
std::vector<Decoder::Span> Decoder::spans(int slot, int len) const {
    std::vector<Span> out;
    for (int p = 0; p < std::min(len, prefix_len_); p += BLOCK)
        out.push_back({prefix_[static_cast<std::size_t>(p / BLOCK)], p, std::min({BLOCK, len - p, prefix_len_ - p})});
    const std::vector<int>& table = tables_[static_cast<std::size_t>(slot)];
    for (int p = prefix_len_; p < len; p += BLOCK)
        out.push_back({table[static_cast<std::size_t>((p - prefix_len_) / BLOCK)], p, std::min(BLOCK, len - p)});
    return out;
}

// All arguments are checked before any cache block is touched. Several rows of one slot may run in
// one call, since each layer writes every row's keys and values before any row attends. No mask is
// needed, as a row's spans stop at its own position.
std::vector<float> Decoder::forward(const std::vector<Row>& rows, const std::vector<int>& logit_rows) {
    const int n = m_.hp.n_text_state, heads = m_.hp.n_text_head, dh = n / heads, ctx = audio_ctx_;
    const int r = static_cast<int>(rows.size());
    const float scale = 1.0f / std::sqrt(static_cast<float>(dh));
    for (const Row& row : rows)
        if (row.slot < 0 || row.slot >= slots_ || row.pos < 0 || row.pos >= capacity_ || row.token < 0 ||
            row.token >= m_.hp.n_vocab)
            throw std::invalid_argument("decoder row out of range");
    for (int src : logit_rows)
        if (src < 0 || src >= r) throw std::invalid_argument("logit row out of range");
    // The blocks each row writes, made its own before anything runs (rows in order, so that two rows
    // forked from one hypothesis each get a copy of what they share).
    std::vector<int> block_of(static_cast<std::size_t>(r));
    for (int i = 0; i < r; ++i) {
        const Row& row = rows[static_cast<std::size_t>(i)];
        // Only the effect matters here; the block number is read back from the table because
        // keys() and values() need it for each layer. It stays valid, since a later row of the
        // same slot finds the block already unshared.
        writable(row.slot, row.pos);
        block_of[static_cast<std::size_t>(i)] =
            tables_[static_cast<std::size_t>(row.slot)][static_cast<std::size_t>((row.pos - prefix_len_) / BLOCK)];
    }
    std::vector<std::vector<Span>> attend(static_cast<std::size_t>(r));  // the blocks each row attends to
    // A separate loop, so that the spans name the final blocks: if a slot's rows came as position
    // 8 and then 7, the second could still replace the block that the first one reads.
    for (int i = 0; i < r; ++i)
        attend[static_cast<std::size_t>(i)] = spans(rows[static_cast<std::size_t>(i)].slot, rows[static_cast<std::size_t>(i)].pos + 1);

    const std::size_t sz = static_cast<std::size_t>(r) * n;
    std::vector<float> x(sz), h(sz), q(sz), k(sz), v(sz), a(sz), mlp(sz * 4);
    for (int i = 0; i < r; ++i) {
        widen_rows(m_.tok_emb, rows[static_cast<std::size_t>(i)].token, rows[static_cast<std::size_t>(i)].token + 1,
                   x.data() + static_cast<std::size_t>(i) * n);
        const float* p = m_.dec_pos.data() + static_cast<std::size_t>(rows[static_cast<std::size_t>(i)].pos) * n;
        for (int j = 0; j < n; ++j) x[static_cast<std::size_t>(i) * n + j] += p[j];
    }
    const Kernels& kern = kernels();
    const DecoderKernels& dk = decoder_kernels();
    const std::size_t row_bytes = 2 * static_cast<std::size_t>(n);
    const std::size_t per = static_cast<std::size_t>(ctx) * n;
    for (int li = 0; li < static_cast<int>(m_.dec.size()); ++li) {
        const Layer& l = m_.dec[static_cast<std::size_t>(li)];
        layer_norm(x.data(), r, n, l.attn_ln, h.data());
        // The three products share one input, so it is quantized at most once and the pool runs
        // once.
        multiply(pool_, h.data(), r, {{l.attn.q, l.attn.qb.data(), q.data()}, {l.attn.k, nullptr, k.data()}, {l.attn.v, l.attn.vb.data(), v.data()}});
        std::vector<std::uint8_t> half(row_bytes);
        for (int i = 0; i < r; ++i) {
            const Row& row = rows[static_cast<std::size_t>(i)];
            const int b = block_of[static_cast<std::size_t>(i)], t = (row.pos - prefix_len_) % BLOCK;
            kern.f32_to_f16(v.data() + static_cast<std::size_t>(i) * n, values(b, li) + static_cast<std::size_t>(t) * row_bytes,
                            static_cast<std::size_t>(n));
            kern.f32_to_f16(k.data() + static_cast<std::size_t>(i) * n, half.data(), static_cast<std::size_t>(n));
            std::uint8_t* kt = keys(b, li);
            // Keys are stored by dimension, so that a query number meets a run of positions:
            // dimension 3 at place 5 is number 3 * 8 + 5 = 29, at byte 58.
            for (int d = 0; d < n; ++d) std::memcpy(kt + 2 * (static_cast<std::size_t>(d) * BLOCK + t), half.data() + 2 * d, 2);
        }
        pool_.run(r * heads, [&](int task) {
            const int i = task / heads, hd = task % heads;
            const Row& row = rows[static_cast<std::size_t>(i)];
            const std::vector<Span>& blocks = attend[static_cast<std::size_t>(i)];
            const float* qi = q.data() + static_cast<std::size_t>(i) * n + hd * dh;
            float* out = a.data() + static_cast<std::size_t>(i) * n + hd * dh;
            thread_local std::vector<float> s;
            const int len = row.pos + 1;
            s.resize(static_cast<std::size_t>(len));
            // Each span's scores land at its own positions in s, so that the softmax below runs
            // once over the whole history; it must wait for all the spans.
            for (const Span& b : blocks)
                dk.scores(keys(b.block, li) + 2 * static_cast<std::size_t>(hd) * dh * BLOCK, BLOCK, b.count, dh, qi, 0, 1, scale,
                          s.data() + b.pos, 0);
            softmax(s.data(), len);
            // The span at position 0 overwrites the output and the later ones add to it, which
            // relies on spans() giving them in order.
            for (const Span& b : blocks)
                dk.mix(s.data() + b.pos, 0, 1, b.count, values(b.block, li) + 2 * hd * dh, row_bytes, dh, b.pos > 0, out, 0);
        });
        multiply(pool_, a.data(), r, {{l.attn.o, l.attn.ob.data(), h.data()}});
        add(x, h);

        layer_norm(x.data(), r, n, l.cross_ln, h.data());
        multiply(pool_, h.data(), r, {{l.cross.q, l.cross.qb.data(), q.data()}});
        // Tasks of one head and a group of rows: the head's keys and values are read once for the group.
        const int groups = std::min(r, std::max(1, (2 * pool_.size() + heads - 1) / heads));
        // With 5 rows, 4 threads and 6 heads there are (8 + 5) / 6 = 2 groups, of 3 and 2 rows.
        const int group = (r + groups - 1) / groups;
        if (int8_attend_) {
            const std::size_t head_bytes = key_tile_bytes_ + value_tile_bytes_;
            const std::uint8_t* base = cross_k_ + static_cast<std::size_t>(li) * heads * head_bytes;
            const int nbq = dh / 32, nbv = (ctx + 31) / 32, dim_tiles = dh / Q8_TILE_ROWS;
            const std::size_t ld = static_cast<std::size_t>(nbv) * 32;  // key tiles end at or before it
            pool_.run(heads * groups, [&](int task) {
                const int hd = task % heads, i0 = (task / heads) * group, m = std::min(group, r - i0);
                // Rounding the group size up can leave the last groups empty: 5 rows in 4 groups
                // make groups of 2, and the last would start at row 6.
                if (m <= 0) return;
                thread_local std::vector<float> s, qd, pd;
                thread_local std::vector<std::uint8_t> qu, pu;
                s.resize(static_cast<std::size_t>(m) * ld);
                qu.resize(static_cast<std::size_t>(m) * dh);
                qd.resize(static_cast<std::size_t>(m) * nbq);
                pu.resize(static_cast<std::size_t>(m) * ld);
                pd.resize(static_cast<std::size_t>(m) * nbv);
                const std::uint8_t* kt = base + static_cast<std::size_t>(hd) * head_bytes;
                const std::uint8_t* vt = kt + key_tile_bytes_;
                kern.quantize_u8(q.data() + static_cast<std::size_t>(i0) * n + hd * dh, static_cast<std::size_t>(n), m, nbq, qu.data(),
                                 qd.data());
                for (int k0 = 0; k0 < ctx; k0 += Q8_TILE_ROWS)
                    kern.gemm_q8(m, nbq, qu.data(), qd.data(), kt + static_cast<std::size_t>(k0 / Q8_TILE_ROWS) * nbq * Q8_TILE_BLOCK_BYTES,
                                 s.data() + k0, ld);
                // The tile products apply no scale, so it is applied here. The softmax covers only
                // the real positions; what the last key tile wrote beyond them is cleared, as the
                // quantization that follows reads whole blocks of 32.
                for (int i = 0; i < m; ++i) {
                    float* si = s.data() + static_cast<std::size_t>(i) * ld;
                    for (int t = 0; t < ctx; ++t) si[t] *= scale;
                    softmax(si, ctx);
                    std::fill(si + ctx, si + ld, 0.0f);
                }
                kern.quantize_u8(s.data(), ld, m, nbv, pu.data(), pd.data());
                float* out = a.data() + static_cast<std::size_t>(i0) * n + hd * dh;
                // The value tiles are transposed, so each product gives Q8_TILE_ROWS neighbouring
                // outputs of the head for every row of the group.
                for (int d = 0; d < dim_tiles; ++d)
                    kern.gemm_q8(m, nbv, pu.data(), pd.data(), vt + static_cast<std::size_t>(d) * nbv * Q8_TILE_BLOCK_BYTES,
                                 out + d * Q8_TILE_ROWS, static_cast<std::size_t>(n));
            });
        } else {
            // An fp16 layer is 4 * per bytes, keys and then values, as the constructor wrote it.
            const std::uint8_t* kt = cross_k_ + 4 * static_cast<std::size_t>(li) * per;
            const std::uint8_t* cv = kt + 2 * per;
            pool_.run(heads * groups, [&](int task) {
                const int hd = task % heads, i0 = (task / heads) * group, m = std::min(group, r - i0);
                if (m <= 0) return;
                thread_local std::vector<float> s;
                s.resize(static_cast<std::size_t>(m) * ctx);
                dk.scores(kt + 2 * static_cast<std::size_t>(hd) * dh * ctx, static_cast<std::size_t>(ctx), ctx, dh,
                          q.data() + static_cast<std::size_t>(i0) * n + hd * dh, static_cast<std::size_t>(n), m, scale, s.data(),
                          static_cast<std::size_t>(ctx));
                for (int i = 0; i < m; ++i) softmax(s.data() + static_cast<std::size_t>(i) * ctx, ctx);
                dk.mix(s.data(), static_cast<std::size_t>(ctx), m, ctx, cv + 2 * static_cast<std::size_t>(hd) * dh, row_bytes, dh, false,
                       a.data() + static_cast<std::size_t>(i0) * n + hd * dh, static_cast<std::size_t>(n));
            });
        }
        multiply(pool_, a.data(), r, {{l.cross.o, l.cross.ob.data(), h.data()}});
        add(x, h);

        layer_norm(x.data(), r, n, l.mlp_ln, h.data());
        multiply(pool_, h.data(), r, {{l.fc1, l.fc1b.data(), mlp.data()}});
        gelu(mlp.data(), mlp.size());
        multiply(pool_, mlp.data(), r, {{l.fc2, l.fc2b.data(), h.data()}});
        add(x, h);
    }
    const int nl = static_cast<int>(logit_rows.size());
    // Only the rows asked for are normalized and multiplied by the whole vocabulary; the others
    // have already done their work by filling the caches.
    std::vector<float> last(static_cast<std::size_t>(nl) * n);
    for (int i = 0; i < nl; ++i)
        std::memcpy(last.data() + static_cast<std::size_t>(i) * n, x.data() + static_cast<std::size_t>(logit_rows[static_cast<std::size_t>(i)]) * n,
                    n * sizeof(float));
    std::vector<float> normed(last.size());
    layer_norm(last.data(), nl, n, m_.dec_ln, normed.data());
    std::vector<float> logits(static_cast<std::size_t>(nl) * m_.hp.n_vocab);
    // The token embedding matrix serves again as the output projection. With no rows asked for,
    // the result is empty.
    if (nl > 0) multiply(pool_, normed.data(), nl, {{m_.tok_emb, nullptr, logits.data()}});
    return logits;
}

}  // namespace ambrel::whisper
