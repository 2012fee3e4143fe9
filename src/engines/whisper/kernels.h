// Inner loops with one portable version and processor-specific ones chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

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
};

// The best kernels this processor runs (decided once).
const Kernels& kernels();
// Every kernel set this processor can run, best last (for tests and benchmarks).
int kernel_set_count();
const Kernels& kernel_set(int i);

// Quantise n values (n a multiple of 32) to int8 blocks with one float scale per block
// (round half to even of x / (max|x| / 127)).
void quantize_q8(const float* x, int n, std::int8_t* q, float* d);

namespace portable {
extern const Kernels KERNELS;
}
namespace avx2 {
extern const Kernels KERNELS;
}
namespace avx512 {
extern const Kernels KERNELS;
}

}  // namespace ambrel::whisper
