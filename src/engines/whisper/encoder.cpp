#include "engines/whisper/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engines/whisper/kernels.h"
#include "engines/whisper/ops.h"
#include "engines/whisper/workspace.h"

namespace ambrel::whisper {

namespace {

// A task's queries and each step's keys: the scores of one step (96 x 256 floats) and the running
// output stay in the core's cache.
constexpr int QUERY_BLOCK = 96;
constexpr int KEY_BLOCK = 256;
// The MLP runs this many positions at a time (the row tile of linear_wide, so every product is the
// same): its 4n-wide hidden layer is the encoder's largest buffer.
constexpr int MLP_ROWS = 512;
constexpr int ROWS_PER_TASK = 64;

// fn(r0, r1) over the rows 0..m in pieces, across the pool.
template <class Fn>
void for_rows(ThreadPool& pool, int m, Fn fn) {
    const int tasks = (m + ROWS_PER_TASK - 1) / ROWS_PER_TASK;
    pool.run(tasks, [&](int t) { fn(t * ROWS_PER_TASK, std::min(m, (t + 1) * ROWS_PER_TASK)); });
}

}  // namespace

void attend(ThreadPool& pool, const float* q, const float* kt, const float* v, int t, int n, int heads,
            float* out, const AttendOptions& options) {
    const Kernels& kern = kernels();
    const int dh = n / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(dh));
    const int blocks = (t + QUERY_BLOCK - 1) / QUERY_BLOCK;
    const std::size_t ld = static_cast<std::size_t>(n), lt = static_cast<std::size_t>(t);
    const bool int8_scores = options.int8_scores && dh % 32 == 0, int8_mix = options.int8_mix && dh % 32 == 0;
    const std::size_t udh = static_cast<std::size_t>(dh), nbq = udh / 32;

    // The int8 forms: each head's queries quantised, its keys packed 16 to a tile, and its values
    // packed transposed, 16 of the head's columns to a tile over every position.
    const int key_tiles = (t + Q8_TILE_ROWS - 1) / Q8_TILE_ROWS, dim_tiles = dh / Q8_TILE_ROWS;
    const int nbv = (t + 31) / 32;
    std::vector<std::uint8_t> qu, ktiles, vtiles;
    std::vector<float> qd;
    if (int8_scores) {
        qu.resize(static_cast<std::size_t>(heads) * lt * udh);
        qd.resize(static_cast<std::size_t>(heads) * lt * nbq);
        ktiles.resize(static_cast<std::size_t>(heads) * key_tiles * nbq * Q8_TILE_BLOCK_BYTES);
    }
    if (int8_mix) vtiles.resize(static_cast<std::size_t>(heads) * dim_tiles * nbv * Q8_TILE_BLOCK_BYTES);
    if (int8_scores || int8_mix)
        pool.run(heads * blocks, [&](int task) {
            const int h = task / blocks, r0 = (task % blocks) * QUERY_BLOCK, rows = std::min(QUERY_BLOCK, t - r0);
            const std::size_t hr = static_cast<std::size_t>(h) * lt + static_cast<std::size_t>(r0);
            if (int8_scores) {
                kern.quantize_u8(q + static_cast<std::size_t>(r0) * ld + static_cast<std::size_t>(h) * udh, ld, rows,
                                 static_cast<int>(nbq), qu.data() + hr * udh, qd.data() + hr * nbq);
                // This block's positions as keys: QUERY_BLOCK is a multiple of the tile's rows.
                for (int k0 = r0; k0 < r0 + rows; k0 += Q8_TILE_ROWS) {
                    const std::size_t at = static_cast<std::size_t>(h) * key_tiles + static_cast<std::size_t>(k0 / Q8_TILE_ROWS);
                    pack_f32_tile(kt + static_cast<std::size_t>(h) * udh * lt + static_cast<std::size_t>(k0), 1, lt,
                                  std::min(Q8_TILE_ROWS, t - k0), dh, static_cast<int>(nbq),
                                  ktiles.data() + at * nbq * Q8_TILE_BLOCK_BYTES);
                }
            }
            if (int8_mix && task % blocks == 0)
                for (int d = 0; d < dim_tiles; ++d)
                    pack_f32_tile(v + static_cast<std::size_t>(h) * udh + static_cast<std::size_t>(d) * Q8_TILE_ROWS, 1, ld,
                                  Q8_TILE_ROWS, t, nbv,
                                  vtiles.data() + (static_cast<std::size_t>(h) * dim_tiles + static_cast<std::size_t>(d)) *
                                                      static_cast<std::size_t>(nbv) * Q8_TILE_BLOCK_BYTES);
        });

    pool.run(heads * blocks, [&](int task) {
        const int h = task / blocks, r0 = (task % blocks) * QUERY_BLOCK, rows = std::min(QUERY_BLOCK, t - r0);
        thread_local std::vector<float> s, o, mx, sum, pd, pv;
        thread_local std::vector<std::uint8_t> pu;
        s.resize(static_cast<std::size_t>(QUERY_BLOCK) * KEY_BLOCK);
        o.assign(static_cast<std::size_t>(rows) * dh, 0.0f);
        mx.assign(static_cast<std::size_t>(rows), -INFINITY);
        sum.assign(static_cast<std::size_t>(rows), 0.0f);
        if (int8_mix) {
            pu.resize(static_cast<std::size_t>(QUERY_BLOCK) * KEY_BLOCK);
            pd.resize(static_cast<std::size_t>(QUERY_BLOCK) * KEY_BLOCK / 32);
            pv.resize(static_cast<std::size_t>(QUERY_BLOCK) * udh);
        }
        const float* qh = q + static_cast<std::size_t>(r0) * ld + static_cast<std::size_t>(h) * dh;
        const float* kh = kt + static_cast<std::size_t>(h) * dh * lt;
        const std::size_t hr = static_cast<std::size_t>(h) * lt + static_cast<std::size_t>(r0);
        for (int t0 = 0; t0 < t; t0 += KEY_BLOCK) {
            const int kb = std::min(KEY_BLOCK, t - t0);
            if (int8_scores) {
                // Tiles past kb give zeros into columns the block never reads (KEY_BLOCK is a multiple of 16).
                for (int k0 = t0; k0 < t0 + kb; k0 += Q8_TILE_ROWS) {
                    const std::size_t at = static_cast<std::size_t>(h) * key_tiles + static_cast<std::size_t>(k0 / Q8_TILE_ROWS);
                    kern.gemm_q8(rows, static_cast<int>(nbq), qu.data() + hr * udh, qd.data() + hr * nbq,
                                 ktiles.data() + at * nbq * Q8_TILE_BLOCK_BYTES, s.data() + (k0 - t0), KEY_BLOCK);
                }
            } else {
                kern.gemm(rows, kb, dh, qh, ld, kh + t0, lt, s.data(), KEY_BLOCK, false);
            }
            for (int r = 0; r < rows; ++r) {
                float* sr = s.data() + static_cast<std::size_t>(r) * KEY_BLOCK;
                const float m_new = std::max(mx[static_cast<std::size_t>(r)], kern.scale_max(sr, kb, scale));
                const float keep = std::exp(mx[static_cast<std::size_t>(r)] - m_new);  // 0 on the first block
                sum[static_cast<std::size_t>(r)] =
                    sum[static_cast<std::size_t>(r)] * keep + kern.exp_shifted(sr, kb, m_new);
                mx[static_cast<std::size_t>(r)] = m_new;
                if (keep != 1.0f) {
                    float* orow = o.data() + static_cast<std::size_t>(r) * dh;
                    for (int j = 0; j < dh; ++j) orow[j] *= keep;
                }
            }
            if (int8_mix) {
                // The weights in blocks of 32 positions, the last block's tail zero.
                const int nbk = (kb + 31) / 32;
                if (kb % 32 != 0)
                    for (int r = 0; r < rows; ++r)
                        std::fill(s.data() + static_cast<std::size_t>(r) * KEY_BLOCK + kb,
                                  s.data() + static_cast<std::size_t>(r) * KEY_BLOCK + nbk * 32, 0.0f);
                kern.quantize_u8(s.data(), KEY_BLOCK, rows, nbk, pu.data(), pd.data());
                for (int d = 0; d < dim_tiles; ++d) {
                    const std::size_t at = (static_cast<std::size_t>(h) * dim_tiles + static_cast<std::size_t>(d)) *
                                               static_cast<std::size_t>(nbv) + static_cast<std::size_t>(t0 / 32);
                    kern.gemm_q8(rows, nbk, pu.data(), pd.data(), vtiles.data() + at * Q8_TILE_BLOCK_BYTES,
                                 pv.data() + static_cast<std::size_t>(d) * Q8_TILE_ROWS, udh);
                }
                for (std::size_t i = 0; i < static_cast<std::size_t>(rows) * udh; ++i) o[i] += pv[i];
            } else {
                kern.gemm(rows, dh, kb, s.data(), KEY_BLOCK,
                          v + static_cast<std::size_t>(t0) * ld + static_cast<std::size_t>(h) * dh, ld, o.data(),
                          static_cast<std::size_t>(dh), true);
            }
        }
        for (int r = 0; r < rows; ++r) {
            const float inv = 1.0f / sum[static_cast<std::size_t>(r)];
            float* dst = out + static_cast<std::size_t>(r0 + r) * ld + static_cast<std::size_t>(h) * dh;
            const float* src = o.data() + static_cast<std::size_t>(r) * dh;
            for (int j = 0; j < dh; ++j) dst[j] = src[j] * inv;
        }
    });
}

std::vector<float> encode(const Model& model, const Mel& mel, int start, ThreadPool& pool, const EncodeOptions& options,
                          Workspace* work) {
    const HParams& hp = model.hp;
    const int n = hp.n_audio_state, nm = hp.n_mels;
    if (options.positions < 0 || options.positions > hp.n_audio_ctx) throw std::invalid_argument("encoder positions out of range");
    const int ctx = options.positions > 0 ? options.positions : hp.n_audio_ctx, frames = 2 * ctx;
    if (start < 0 || start + frames > mel.n_frames) throw std::invalid_argument("mel window out of range");
    if (mel.n_mels != nm) throw std::invalid_argument("mel features do not match the model");
    const std::size_t sz = static_cast<std::size_t>(ctx) * n;
    const std::size_t nn = static_cast<std::size_t>(n);

    // Pieces of one block: the convolutions' padded inputs while they run, then the layers' buffers.
    float *x = nullptr, *in = nullptr, *h1 = nullptr, *q = nullptr, *kt = nullptr, *v = nullptr, *mlp = nullptr;
    const int mlp_rows = std::min(ctx, MLP_ROWS);
    const std::size_t in_size = static_cast<std::size_t>(frames + 2) * nm, h1_size = static_cast<std::size_t>(frames + 2) * nn;
    Carve convs, layers;
    convs.add(x, sz);
    convs.add(in, in_size);
    convs.add(h1, h1_size);
    layers.add(x, sz);
    layers.add(q, sz);
    layers.add(kt, sz);
    layers.add(v, sz);
    layers.add(mlp, static_cast<std::size_t>(mlp_rows) * 4 * nn);
    Workspace own;
    std::uint8_t* base = (work ? *work : own).get(std::max(convs.bytes(), layers.bytes()));

    populate_encoder_weights(model);
    // The convolutions read their inputs position-major with a zero row either side (the padding).
    convs.place(base);
    {
        std::fill(in, in + nm, 0.0f);
        std::fill(in + in_size - static_cast<std::size_t>(nm), in + in_size, 0.0f);
        for (int c = 0; c < nm; ++c)
            for (int p = 0; p < frames; ++p)
                in[static_cast<std::size_t>(p + 1) * nm + c] = mel.at(c, start + p);
        std::fill(h1, h1 + nn, 0.0f);
        std::fill(h1 + h1_size - nn, h1 + h1_size, 0.0f);
        WideOptions conv;
        conv.conv_taps = true;
        conv.lda = nm;
        linear_wide(pool, in, frames, model.conv1, model.conv1b.data(), h1 + nn, conv);
        for_rows(pool, frames, [&](int r0, int r1) {
            gelu(h1 + static_cast<std::size_t>(r0 + 1) * nn, static_cast<std::size_t>(r1 - r0) * nn);
        });
        conv.lda = 2 * n;  // stride 2
        linear_wide(pool, h1, ctx, model.conv2, model.conv2b.data(), x, conv);
    }
    for_rows(pool, ctx, [&](int r0, int r1) {
        const std::size_t a = static_cast<std::size_t>(r0) * nn, b = static_cast<std::size_t>(r1) * nn;
        gelu(x + a, b - a);
        for (std::size_t i = a; i < b; ++i) x[i] += model.enc_pos[i];
    });
    layers.place(base);
    std::vector<float> h(sz);  // the output, after the convolutions' inputs are gone

    auto norm = [&](const Norm& nrm) {
        for_rows(pool, ctx, [&](int r0, int r1) {
            layer_norm(x + static_cast<std::size_t>(r0) * nn, r1 - r0, n, nrm,
                       h.data() + static_cast<std::size_t>(r0) * nn);
        });
    };
    WideOptions plain, keys, residual, mlp_plain, mlp_residual;
    plain.int8 = keys.int8 = residual.int8 = options.int8_attention;
    mlp_plain.int8 = mlp_residual.int8 = options.int8_mlp;
    keys.transposed = true;
    residual.accumulate = mlp_residual.accumulate = true;
    AttendOptions attend_opt;
    for (const Layer& l : model.enc) {
        // As the products: a model of q8_0 weights takes the int8 forms, wider weights keep fp32.
        attend_opt.int8_scores = options.int8_scores && l.attn.q.type == DType::Q8_0;
        attend_opt.int8_mix = options.int8_mix && l.attn.q.type == DType::Q8_0;
        norm(l.attn_ln);
        linear_wide(pool, h.data(), ctx, l.attn.q, l.attn.qb.data(), q, plain);
        linear_wide(pool, h.data(), ctx, l.attn.k, nullptr, kt, keys);
        linear_wide(pool, h.data(), ctx, l.attn.v, l.attn.vb.data(), v, plain);
        attend(pool, q, kt, v, ctx, n, hp.n_audio_head, q, attend_opt);
        linear_wide(pool, q, ctx, l.attn.o, l.attn.ob.data(), x, residual);

        norm(l.mlp_ln);
        for (int r0 = 0; r0 < ctx; r0 += mlp_rows) {
            const int rows = std::min(mlp_rows, ctx - r0);
            const std::size_t at = static_cast<std::size_t>(r0) * nn;
            linear_wide(pool, h.data() + at, rows, l.fc1, l.fc1b.data(), mlp, mlp_plain);
            pool.run(rows, [&](int r) { gelu(mlp + static_cast<std::size_t>(r) * 4 * nn, 4 * nn); });
            linear_wide(pool, mlp, rows, l.fc2, l.fc2b.data(), x + at, mlp_residual);
        }
    }
    for_rows(pool, ctx, [&](int r0, int r1) {
        layer_norm(x + static_cast<std::size_t>(r0) * nn, r1 - r0, n, model.ln_post,
                   h.data() + static_cast<std::size_t>(r0) * nn);
    });
    release_product_scratch();
    release_encoder_weights(model);
    return h;
}

}  // namespace ambrel::whisper
