#include "engines/whisper/ops.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engines/whisper/fp16.h"
#include "engines/whisper/kernels.h"
#include "engines/whisper/workspace.h"

namespace ambrel::whisper {

namespace {

constexpr int WIDE_TILE_ROWS = 512;  // activation rows per task
constexpr int WIDE_TILE_COLS = 128;  // weight rows per task
constexpr int WIDE_TILE_COLS_MIN = 32;
// Weight tiles narrow until a product has this many tasks. Fixed, not the pool's size: BLAS sums
// differ in the last bit with the tile's width, and the text must not change with the thread count.
constexpr int WIDE_MIN_TASKS = 16;
// An int8 product's task: this many activation rows against this many packed weight tiles.
constexpr int Q8_TASK_ROWS = 128;
constexpr int Q8_TASK_TILES = 4;

}  // namespace

void widen_rows(const Matrix& w, int r0, int r1, float* dst) {
    const Kernels& k = kernels();
    for (int r = r0; r < r1; ++r) {
        float* out = dst + static_cast<std::size_t>(r - r0) * static_cast<std::size_t>(w.cols);
        switch (w.type) {
            case DType::F32: std::memcpy(out, w.row(r), static_cast<std::size_t>(w.cols) * 4); break;
            case DType::F16: k.f16_to_f32(w.row(r), out, static_cast<std::size_t>(w.cols)); break;
            case DType::Q8_0: k.q8_to_f32(w.row(r), w.cols / QK8_0, out); break;
        }
    }
}

namespace {

// The calling thread's buffers (the tasks run on other threads, with thread_locals of their own).
thread_local Workspace xu_buffer, xd_buffer, packed_buffer;

// The int8 products: X quantised and W packed once, then tasks multiply.
void linear_q8(ThreadPool& pool, const float* x, int m, const Matrix& w, const float* bias, float* y, const WideOptions& o) {
    const int n = w.rows, nb = w.cols / QK8_0;
    const std::size_t kd = static_cast<std::size_t>(w.cols);
    const std::size_t lda = o.lda > 0 ? static_cast<std::size_t>(o.lda) : kd;
    std::uint8_t* const xu = xu_buffer.get<std::uint8_t>(static_cast<std::size_t>(m) * kd);
    float* const xd = xd_buffer.get<float>(static_cast<std::size_t>(m) * static_cast<std::size_t>(nb));
    constexpr int QUANT_ROWS = 64;
    pool.run((m + QUANT_ROWS - 1) / QUANT_ROWS, [&](int t) {
        const int r0 = t * QUANT_ROWS, r1 = std::min(m, r0 + QUANT_ROWS);
        kernels().quantize_u8(x + static_cast<std::size_t>(r0) * lda, lda, r1 - r0, nb, xu + static_cast<std::size_t>(r0) * kd,
                         xd + static_cast<std::size_t>(r0) * static_cast<std::size_t>(nb));
    });
    // The weights packed once, in parallel, then many small tasks: a thread the system holds back
    // leaves little for the others to wait on.
    const int tiles = (n + Q8_TILE_ROWS - 1) / Q8_TILE_ROWS;
    const std::size_t tile_bytes = static_cast<std::size_t>(nb) * Q8_TILE_BLOCK_BYTES;
    std::uint8_t* const packed = packed_buffer.get<std::uint8_t>(static_cast<std::size_t>(tiles) * tile_bytes);
    pool.run(tiles, [&](int t) {
        const int r0 = t * Q8_TILE_ROWS;
        pack_q8_tile(w.row(r0), w.row_bytes, std::min(Q8_TILE_ROWS, n - r0), nb, packed + static_cast<std::size_t>(t) * tile_bytes);
    });
    const Kernels& kern = kernels();
    const int mt = (m + Q8_TASK_ROWS - 1) / Q8_TASK_ROWS, nt = (tiles + Q8_TASK_TILES - 1) / Q8_TASK_TILES;
    pool.run(mt * nt, [&](int task) {
        const int i0 = (task / nt) * Q8_TASK_ROWS, i1 = std::min(m, i0 + Q8_TASK_ROWS), rows = i1 - i0;
        const int t0 = (task % nt) * Q8_TASK_TILES, t1 = std::min(tiles, t0 + Q8_TASK_TILES);
        thread_local std::vector<float> part;
        part.resize(static_cast<std::size_t>(rows) * Q8_TILE_ROWS);
        for (int t = t0; t < t1; ++t) {
            const int p0 = t * Q8_TILE_ROWS, pr = std::min(Q8_TILE_ROWS, n - p0);
            kern.gemm_q8(rows, nb, xu + static_cast<std::size_t>(i0) * kd, xd + static_cast<std::size_t>(i0) * static_cast<std::size_t>(nb),
                         packed + static_cast<std::size_t>(t) * tile_bytes, part.data(), Q8_TILE_ROWS);
            // Y (or Y's transpose) = (Y +) bias + the product, walked along Y's rows; plain loops
            // the compiler vectorises (this pass was a twentieth of a clip as one loop with branches).
            float bias_tile[Q8_TILE_ROWS];
            for (int r = 0; r < pr; ++r) bias_tile[r] = bias ? bias[p0 + r] : 0.0f;
            const float* pt = part.data();
            if (o.transposed) {
                for (int r = 0; r < pr; ++r) {
                    float* out = y + static_cast<std::size_t>(p0 + r) * static_cast<std::size_t>(m) + static_cast<std::size_t>(i0);
                    const float b = bias_tile[r];
                    if (o.accumulate)
                        for (int i = 0; i < rows; ++i) out[i] += b + pt[static_cast<std::size_t>(i) * Q8_TILE_ROWS + static_cast<std::size_t>(r)];
                    else
                        for (int i = 0; i < rows; ++i) out[i] = b + pt[static_cast<std::size_t>(i) * Q8_TILE_ROWS + static_cast<std::size_t>(r)];
                }
            } else {
                for (int i = 0; i < rows; ++i) {
                    float* out = y + static_cast<std::size_t>(i0 + i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(p0);
                    const float* src = pt + static_cast<std::size_t>(i) * Q8_TILE_ROWS;
                    if (o.accumulate)
                        for (int r = 0; r < pr; ++r) out[r] += bias_tile[r] + src[r];
                    else
                        for (int r = 0; r < pr; ++r) out[r] = bias_tile[r] + src[r];
                }
            }
        }
    });
}

}  // namespace

void release_product_scratch() {
    xu_buffer.release();
    xd_buffer.release();
    packed_buffer.release();
}

void linear_wide(ThreadPool& pool, const float* x, int m, const Matrix& w, const float* bias, float* y, const WideOptions& o) {
    if (o.int8 && w.type == DType::Q8_0 && !o.conv_taps) return linear_q8(pool, x, m, w, bias, y, o);
    const int n = w.rows, kdim = w.cols;
    const int taps = o.conv_taps ? 3 : 1, kin = kdim / taps;  // the product's depth per tap
    const std::size_t lda = o.lda > 0 ? static_cast<std::size_t>(o.lda) : static_cast<std::size_t>(kdim);
    const int mt = (m + WIDE_TILE_ROWS - 1) / WIDE_TILE_ROWS;
    // Narrower weight tiles when a few rows would leave threads idle.
    int cols = WIDE_TILE_COLS;
    while (cols > WIDE_TILE_COLS_MIN && mt * ((n + cols - 1) / cols) < WIDE_MIN_TASKS) cols /= 2;
    const int nt = (n + cols - 1) / cols;
    pool.run(mt * nt, [&](int task) {
        const int i0 = (task / nt) * WIDE_TILE_ROWS, i1 = std::min(m, i0 + WIDE_TILE_ROWS);
        const int j0 = (task % nt) * cols, j1 = std::min(n, j0 + cols);
        const std::size_t kd = static_cast<std::size_t>(kdim);
        thread_local std::vector<float> tile, row;
        tile.resize(static_cast<std::size_t>(j1 - j0) * kd);
        if (o.conv_taps) {
            // Tap-major within each row, so that each tap's weights are one block of columns.
            row.resize(kd);
            for (int j = j0; j < j1; ++j) {
                widen_rows(w, j, j + 1, row.data());
                float* t = tile.data() + static_cast<std::size_t>(j - j0) * kd;
                for (int c = 0; c < kin; ++c)
                    for (int k = 0; k < 3; ++k) t[k * kin + c] = row[static_cast<std::size_t>(c) * 3 + static_cast<std::size_t>(k)];
            }
        } else {
            widen_rows(w, j0, j1, tile.data());
        }
        // The output starts as the bias (or zero, or what is there): one pass, and BLAS adds onto it.
        if (!o.transposed) {
            for (int i = i0; i < i1; ++i) {
                float* out = y + static_cast<std::size_t>(i) * n;
                if (!o.accumulate && bias) std::memcpy(out + j0, bias + j0, static_cast<std::size_t>(j1 - j0) * sizeof(float));
                else if (!o.accumulate) std::memset(out + j0, 0, static_cast<std::size_t>(j1 - j0) * sizeof(float));
                else if (bias)
                    for (int j = j0; j < j1; ++j) out[j] += bias[j];
            }
        } else {
            for (int j = j0; j < j1; ++j) {
                float* out = y + static_cast<std::size_t>(j) * m;
                const float b = bias ? bias[j] : 0.0f;
                for (int i = i0; i < i1; ++i) out[i] = o.accumulate ? out[i] + b : b;
            }
        }
        for (int k = 0; k < taps; ++k) {
            const float* xa = x + static_cast<std::size_t>(i0) * lda + static_cast<std::size_t>(k) * static_cast<std::size_t>(kin);
            const float* wt = tile.data() + static_cast<std::size_t>(k) * kin;
            if (!o.transposed)
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, i1 - i0, j1 - j0, kin, 1.0f, xa, static_cast<int>(lda), wt,
                            kdim, 1.0f, y + static_cast<std::size_t>(i0) * n + j0, n);
            else
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, j1 - j0, i1 - i0, kin, 1.0f, wt, kdim, xa, static_cast<int>(lda),
                            1.0f, y + static_cast<std::size_t>(j0) * m + i0, m);
        }
    });
}

void layer_norm(const float* x, int m, int n, const Norm& norm, float* y) {
    for (int i = 0; i < m; ++i) {
        const float* r = x + static_cast<std::size_t>(i) * n;
        float* o = y + static_cast<std::size_t>(i) * n;
        double mean = 0;
        for (int j = 0; j < n; ++j) mean += r[j];
        mean /= n;
        double var = 0;
        for (int j = 0; j < n; ++j) var += (r[j] - mean) * (r[j] - mean);
        var /= n;
        const float inv = static_cast<float>(1.0 / std::sqrt(var + 1e-5));
        const float mu = static_cast<float>(mean);
        for (int j = 0; j < n; ++j) o[j] = (r[j] - mu) * inv * norm.w[static_cast<std::size_t>(j)] + norm.b[static_cast<std::size_t>(j)];
    }
}

void gelu(float* x, std::size_t n) { kernels().gelu(x, n); }

void softmax(float* x, int n) {
    float mx = x[0];
    for (int i = 1; i < n; ++i) mx = std::max(mx, x[i]);
    float sum = kernels().exp_shifted(x, n, mx);
    float inv = 1.0f / sum;
    for (int i = 0; i < n; ++i) x[i] *= inv;
}

}  // namespace ambrel::whisper
