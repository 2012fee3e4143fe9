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
