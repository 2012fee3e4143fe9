#include "engines/whisper/kernels.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engines/whisper/fp16.h"

namespace ambrel::whisper {

void quantize_q8(const float* x, int n, std::int8_t* q, float* d) {
    for (int b = 0; b < n / 32; ++b) {
        const float* xb = x + b * 32;
        float amax = 0;
        for (int i = 0; i < 32; ++i) amax = std::fmax(amax, std::fabs(xb[i]));
        float scale = amax / 127.0f;
        float inv = scale != 0.0f ? 1.0f / scale : 0.0f;
        d[b] = scale;
        for (int i = 0; i < 32; ++i) q[b * 32 + i] = static_cast<std::int8_t>(std::nearbyint(xb[i] * inv));
    }
}

namespace portable {
namespace {

float dot_q8(const std::uint8_t* w, const std::int8_t* xq, const float* xd, int nb) {
    float sum = 0;
    for (int b = 0; b < nb; ++b) {
        const std::uint8_t* blk = w + static_cast<std::size_t>(b) * 34;
        float dw = half_to_float(load_u16(blk));
        const auto* qw = reinterpret_cast<const std::int8_t*>(blk + 2);
        int acc = 0;
        for (int i = 0; i < 32; ++i) acc += int{qw[i]} * int{xq[b * 32 + i]};
        sum += dw * xd[b] * static_cast<float>(acc);
    }
    return sum;
}

void dot_q8_x4(const std::uint8_t* w, std::size_t stride, const std::int8_t* xq, const float* xd, int nb, float* out) {
    for (int r = 0; r < 4; ++r) out[r] = dot_q8(w + r * stride, xq, xd, nb);
}

float dot_f16(const std::uint8_t* w, const float* x, int n) {
    float sum = 0;
    for (int i = 0; i < n; ++i) sum += half_to_float(load_u16(w + 2 * i)) * x[i];
    return sum;
}

float dot_f32(const float* a, const float* b, int n) {
    float sum = 0;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

void f16_to_f32(const std::uint8_t* src, float* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = half_to_float(load_u16(src + 2 * i));
}

float exp_shifted(float* x, int n, float max) {
    float sum = 0;
    for (int i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - max);
        sum += x[i];
    }
    return sum;
}

void f32_to_f16(const float* src, std::uint8_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t h = float_to_half(src[i]);
        std::memcpy(dst + 2 * i, &h, 2);
    }
}

void dots_f16(const std::uint8_t* k, std::size_t stride, int tk, const float* q, int dh, float scale, float* out) {
    for (int t = 0; t < tk; ++t) out[t] = dot_f16(k + static_cast<std::size_t>(t) * stride, q, dh) * scale;
}

void mix_f16(const float* w, int tk, const std::uint8_t* v, std::size_t stride, int dh, float* out) {
    for (int j = 0; j < dh; ++j) out[j] = 0;
    for (int t = 0; t < tk; ++t) {
        const std::uint8_t* row = v + static_cast<std::size_t>(t) * stride;
        for (int j = 0; j < dh; ++j) out[j] += w[t] * half_to_float(load_u16(row + 2 * j));
    }
}

void gelu(float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        float v = x[i];
        float z = std::fabs(v) * 0.70710678118654752f;
        float t = 1.0f / (1.0f + 0.3275911f * z);
        float poly = t * (0.254829592f + t * (-0.284496736f + t * (1.421413741f + t * (-1.453152027f + t * 1.061405429f))));
        float e = 1.0f - poly * std::exp(-z * z);
        x[i] = 0.5f * v * (1.0f + (v < 0 ? -e : e));
    }
}

void gemm(int m, int n, int k, const float* a, std::size_t lda, const float* b, std::size_t ldb, float* c, std::size_t ldc,
          bool accumulate) {
    for (int i = 0; i < m; ++i) {
        float* ci = c + static_cast<std::size_t>(i) * ldc;
        if (!accumulate)
            for (int j = 0; j < n; ++j) ci[j] = 0;
        for (int p = 0; p < k; ++p) {
            const float av = a[static_cast<std::size_t>(i) * lda + static_cast<std::size_t>(p)];
            const float* bp = b + static_cast<std::size_t>(p) * ldb;
            for (int j = 0; j < n; ++j) ci[j] += av * bp[j];
        }
    }
}

float scale_max(float* x, int n, float scale) {
    float mx = -INFINITY;
    for (int i = 0; i < n; ++i) {
        x[i] *= scale;
        mx = std::fmax(mx, x[i]);
    }
    return mx;
}

void q8_to_f32(const std::uint8_t* w, int nb, float* dst) {
    for (int b = 0; b < nb; ++b) {
        const std::uint8_t* blk = w + static_cast<std::size_t>(b) * 34;
        const float d = half_to_float(load_u16(blk));
        for (int i = 0; i < 32; ++i) dst[b * 32 + i] = d * static_cast<float>(static_cast<std::int8_t>(blk[2 + i]));
    }
}

}  // namespace

const Kernels KERNELS{"portable", dot_q8,   dot_q8_x4, dot_f16, dot_f32, f16_to_f32, exp_shifted,
                      f32_to_f16, dots_f16, mix_f16,   gelu,    gemm,    scale_max,  q8_to_f32};

}  // namespace portable

namespace {

std::vector<const Kernels*> detect() {
    std::vector<const Kernels*> sets{&portable::KERNELS};
#if defined(AMBREL_WHISPER_X86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        sets.push_back(&avx2::KERNELS);
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni"))
            sets.push_back(&avx512::KERNELS);
    }
#endif
    return sets;
}

const std::vector<const Kernels*>& sets() {
    static const std::vector<const Kernels*> s = detect();
    return s;
}

}  // namespace

const Kernels& kernels() { return *sets().back(); }
int kernel_set_count() { return static_cast<int>(sets().size()); }
const Kernels& kernel_set(int i) { return *sets().at(static_cast<std::size_t>(i)); }

}  // namespace ambrel::whisper
