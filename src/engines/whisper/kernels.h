// Inner loops with one portable version and processor-specific ones chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ambrel::whisper {

struct Kernels {
    const char* name;
    // Dot product of nb q8_0 weight blocks (34 bytes each) with int8 activations `xq` whose per-block
    // scales are `xd`.
    float (*dot_q8)(const std::uint8_t* w, const std::int8_t* xq, const float* xd, int nb);
    // Same for four weight rows at once (rows `stride` bytes apart); results into out[4].
    void (*dot_q8_x4)(const std::uint8_t* w, std::size_t stride, const std::int8_t* xq, const float* xd, int nb,
                      float* out);
    float (*dot_f16)(const std::uint8_t* w, const float* x, int n);
    float (*dot_f32)(const float* a, const float* b, int n);
    void (*f16_to_f32)(const std::uint8_t* src, float* dst, std::size_t n);
    // x[i] = exp(x[i] - max) in place, returns the sum.
    float (*exp_shifted)(float* x, int n, float max);
    void (*f32_to_f16)(const float* src, std::uint8_t* dst, std::size_t n);
    // out[t] = scale * (q . k_t) for the fp16 rows k_t = k + t*stride (bytes), each dh long.
    void (*dots_f16)(const std::uint8_t* k, std::size_t stride, int tk, const float* q, int dh, float scale, float* out);
    // out = sum over t of w[t] * v_t for fp16 rows v_t = v + t*stride (bytes), each dh long.
    void (*mix_f16)(const float* w, int tk, const std::uint8_t* v, std::size_t stride, int dh, float* out);
    // Exact GELU in place, 0.5 x (1 + erf(x / sqrt 2)), erf good to about 1e-7.
    void (*gelu)(float* x, std::size_t n);
    // c[i][j] = (c[i][j] if accumulate) + sum over p of a[i][p] * b[p][j], for i < m, j < n, p < k; rows of
    // a, b and c are lda, ldb and ldc floats apart. Small products whose operands sit in cache.
    void (*gemm)(int m, int n, int k, const float* a, std::size_t lda, const float* b, std::size_t ldb, float* c,
                 std::size_t ldc, bool accumulate);
    // x[i] *= scale in place, returns the largest.
    float (*scale_max)(float* x, int n, float scale);
    // nb q8_0 blocks (34 bytes each) to fp32: scale times value.
    void (*q8_to_f32)(const std::uint8_t* w, int nb, float* dst);
    // The int8 products: out[i][r] for i < m, r < Q8_TILE_ROWS, rows of out ldo floats apart, from
    // activations quantised by quantize_rows_u8 (m rows of nb blocks) and one tile packed by
    // pack_q8_tile. Per block the integer sum is exact; the blocks are summed in order as
    // acc = fma(sum, w_scale * x_scale, acc), so every form gives the same bits.
    void (*gemm_q8)(int m, int nb, const std::uint8_t* xu, const float* xd, const std::uint8_t* tile, float* out,
                    std::size_t ldo);
    // quantize_rows_u8, the same bits.
    void (*quantize_u8)(const float* x, std::size_t lda, int m, int nb, std::uint8_t* xu, float* xd);
};

// Weight rows per packed tile of the int8 products, and the bytes of one block of a tile: for each
// group of four columns, the rows' four int8 values one row after another (512 bytes), then the rows'
// scales (floats) and 128 times the sums of their values (int32).
inline constexpr int Q8_TILE_ROWS = 16;
inline constexpr std::size_t Q8_TILE_BLOCK_BYTES = 8 * Q8_TILE_ROWS * 4 + 2 * Q8_TILE_ROWS * 4;

// Packs `rows` (1..Q8_TILE_ROWS) q8_0 weight rows of nb blocks, `row_bytes` apart, into one tile of
// nb * Q8_TILE_BLOCK_BYTES bytes; missing rows are zero.
void pack_q8_tile(const std::uint8_t* w, std::size_t row_bytes, int rows, int nb, std::uint8_t* tile);

// Quantises `rows` (1..Q8_TILE_ROWS) rows of `cols` floats, value (r, c) at x[r * row_step + c *
// col_step], to int8 with one scale per block of 32 (max|x| / 127, rounded half to even) and packs them
// as one tile of nb blocks (as pack_q8_tile); missing rows and the columns past `cols` are zero. The
// attention's keys and values go through the int8 products this way.
void pack_f32_tile(const float* x, std::size_t row_step, std::size_t col_step, int rows, int cols, int nb,
                   std::uint8_t* tile);

// Quantises m rows of nb blocks of 32 floats (rows lda floats apart): per block a scale max|x| / 127
// into xd and the values x / scale, rounded half to even, plus 128 as bytes (1..255) into xu.
void quantize_rows_u8(const float* x, std::size_t lda, int m, int nb, std::uint8_t* xu, float* xd);

// Names the best kernel set to use (portable, avx2, avx-vnni, avx512-vnni) where a bench wants this
// processor to stand for a lesser one; the decoder's row kernels follow.
inline constexpr const char* KERNELS_ENV = "AMBREL_WHISPER_KERNELS";

// The best kernels this processor runs (decided once).
const Kernels& kernels();
// Every kernel set this processor can run, best last (for tests and benchmarks).
// The names of the sets this build has, and why a set is not among those this processor runs
// (nullptr when it is).
int kernel_set_count();
const Kernels& kernel_set(int i);
std::vector<const char*> kernel_set_names();
const char* kernel_set_missing(const char* name);

// Quantise n values (n a multiple of 32) to int8 blocks with one float scale per block
// (round half to even of x / (max|x| / 127)).
void quantize_q8(const float* x, int n, std::int8_t* q, float* d);

namespace portable {
extern const Kernels KERNELS;
}
namespace avx2 {
extern const Kernels KERNELS;
}
namespace avx_vnni {
extern const Kernels KERNELS;
}
namespace avx512 {
extern const Kernels KERNELS;
}

}  // namespace ambrel::whisper
