// Inner loops of a decoder step over several rows at once (the hypotheses of a beam, or the samples
// of the fallback's temperatures): each weight, key and value is loaded once for all the rows, and
// each row's arithmetic is the same whatever rows run beside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ambrel::whisper {

struct DecoderKernels {
    const char* name;
    // y[i * ys + j] = row j of the q8_0 weights (`nb` blocks, rows `row_bytes` apart) . activations i
    // (int8 `xq + i * nb * 32` with per-block scales `xd + i * nb`), for i < m and j0 <= j < j1.
    void (*q8_rows)(const std::uint8_t* w, std::size_t row_bytes, int j0, int j1, int nb,
                    const std::int8_t* xq, const float* xd, int m, float* y, std::size_t ys);
    // The same for fp16 weights of `k` values against fp32 activations `x + i * k`.
    void (*f16_rows)(const std::uint8_t* w, std::size_t row_bytes, int j0, int j1, int k, const float* x,
                     int m, float* y, std::size_t ys);
    // out[i * os + t] = scale * sum over d < dh of q[i * qs + d] * kt[d * kts + t], for i < m, t < tk:
    // keys stored transposed in fp16 (element (d, t) at kt + 2 * (d * kts + t)).
    void (*scores)(const std::uint8_t* kt, std::size_t kts, int tk, int dh, const float* q, std::size_t qs,
                   int m, float scale, float* out, std::size_t os);
    // out[i * os + j] = (out[i * os + j] if accumulate, else 0) + sum over t < tk of
    // p[i * ps + t] * v[t][j], for i < m, j < dh: fp16 values, row t at v + t * vs bytes.
    void (*mix)(const float* p, std::size_t ps, int m, int tk, const std::uint8_t* v, std::size_t vs, int dh,
                bool accumulate, float* out, std::size_t os);
};

// The best set this processor runs (decided once).
const DecoderKernels& decoder_kernels();
// Every set this processor can run, best last (for tests).
int decoder_kernel_set_count();
const DecoderKernels& decoder_kernel_set(int i);

namespace portable {
extern const DecoderKernels DECODER_KERNELS;
}
namespace avx2 {
extern const DecoderKernels DECODER_KERNELS;
}
namespace avx512 {
extern const DecoderKernels DECODER_KERNELS;
}

}  // namespace ambrel::whisper
