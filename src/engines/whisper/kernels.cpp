#include "engines/whisper/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(AMBREL_WHISPER_X86)
#include <cpuid.h>
#endif

#include "engines/whisper/fp16.h"
#include "engines/whisper/ggml_file.h"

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

void pack_q8_tile(const std::uint8_t* w, std::size_t row_bytes, int rows, int nb, std::uint8_t* tile) {
    std::memset(tile, 0, static_cast<std::size_t>(nb) * Q8_TILE_BLOCK_BYTES);
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* row = w + static_cast<std::size_t>(r) * row_bytes;
        for (int b = 0; b < nb; ++b) {
            const std::uint8_t* blk = row + static_cast<std::size_t>(b) * Q8_0_BLOCK_BYTES;
            std::uint8_t* dst = tile + static_cast<std::size_t>(b) * Q8_TILE_BLOCK_BYTES;
            std::int32_t sum = 0;
            for (int g = 0; g < 8; ++g)
                for (int e = 0; e < 4; ++e) {
                    const std::uint8_t v = blk[2 + g * 4 + e];
                    dst[(g * Q8_TILE_ROWS + r) * 4 + e] = v;
                    sum += static_cast<std::int8_t>(v);
                }
            const float scale = half_to_float(load_u16(blk));
            const std::int32_t bias = 128 * sum;
            std::memcpy(dst + 8 * Q8_TILE_ROWS * 4 + r * 4, &scale, 4);
            std::memcpy(dst + 9 * Q8_TILE_ROWS * 4 + r * 4, &bias, 4);
        }
    }
}

void pack_f32_tile(const float* x, std::size_t row_step, std::size_t col_step, int rows, int cols, int nb,
                   std::uint8_t* tile) {
    std::memset(tile, 0, static_cast<std::size_t>(nb) * Q8_TILE_BLOCK_BYTES);
    for (int r = 0; r < rows; ++r) {
        const float* row = x + static_cast<std::size_t>(r) * row_step;
        for (int b = 0; b < nb && b * 32 < cols; ++b) {
            const int c0 = b * 32, cn = std::min(32, cols - c0);
            float amax = 0;
            for (int c = 0; c < cn; ++c) amax = std::fmax(amax, std::fabs(row[static_cast<std::size_t>(c0 + c) * col_step]));
            const float scale = amax / 127.0f;
            const float inv = scale != 0.0f ? 1.0f / scale : 0.0f;
            std::uint8_t* dst = tile + static_cast<std::size_t>(b) * Q8_TILE_BLOCK_BYTES;
            std::int32_t sum = 0;
            for (int c = 0; c < cn; ++c) {
                const auto v = static_cast<std::int8_t>(std::nearbyint(row[static_cast<std::size_t>(c0 + c) * col_step] * inv));
                dst[((c / 4) * Q8_TILE_ROWS + r) * 4 + c % 4] = static_cast<std::uint8_t>(v);
                sum += v;
            }
            const std::int32_t bias = 128 * sum;
            std::memcpy(dst + 8 * Q8_TILE_ROWS * 4 + r * 4, &scale, 4);
            std::memcpy(dst + 9 * Q8_TILE_ROWS * 4 + r * 4, &bias, 4);
        }
    }
}

void quantize_rows_u8(const float* x, std::size_t lda, int m, int nb, std::uint8_t* xu, float* xd) {
    // Rounds half to even without a library call: adding and taking away 1.5 * 2^23 leaves the
    // nearest integer of any |v| below 2^22 (here at most 127).
    constexpr float ROUND = 12582912.0f;
    const std::size_t k = static_cast<std::size_t>(nb) * 32;
    for (int i = 0; i < m; ++i) {
        const float* xi = x + static_cast<std::size_t>(i) * lda;
        std::uint8_t* qi = xu + static_cast<std::size_t>(i) * k;
        float* di = xd + static_cast<std::size_t>(i) * static_cast<std::size_t>(nb);
        for (int b = 0; b < nb; ++b) {
            const float* xb = xi + b * 32;
            float amax = 0;
            for (int j = 0; j < 32; ++j) {
                const float a = std::fabs(xb[j]);
                amax = a > amax ? a : amax;
            }
            const float scale = amax / 127.0f;
            const float inv = scale != 0.0f ? 1.0f / scale : 0.0f;
            di[b] = scale;
            for (int j = 0; j < 32; ++j) {
                const float r = (xb[j] * inv + ROUND) - ROUND;
                qi[b * 32 + j] = static_cast<std::uint8_t>(static_cast<int>(r) + 128);
            }
        }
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

void gemm_q8(int m, int nb, const std::uint8_t* xu, const float* xd, const std::uint8_t* tile, float* out, std::size_t ldo) {
    const std::size_t k = static_cast<std::size_t>(nb) * 32;
    for (int i = 0; i < m; ++i) {
        const std::uint8_t* xi = xu + static_cast<std::size_t>(i) * k;
        const float* di = xd + static_cast<std::size_t>(i) * static_cast<std::size_t>(nb);
        for (int r = 0; r < Q8_TILE_ROWS; ++r) {
            float acc = 0;
            for (int b = 0; b < nb; ++b) {
                const std::uint8_t* blk = tile + static_cast<std::size_t>(b) * Q8_TILE_BLOCK_BYTES;
                std::int32_t sum = 0;
                for (int g = 0; g < 8; ++g)
                    for (int e = 0; e < 4; ++e)
                        sum += std::int32_t{xi[b * 32 + g * 4 + e]} *
                               std::int32_t{static_cast<std::int8_t>(blk[(g * Q8_TILE_ROWS + r) * 4 + e])};
                float scale;
                std::int32_t bias;
                std::memcpy(&scale, blk + 8 * Q8_TILE_ROWS * 4 + r * 4, 4);
                std::memcpy(&bias, blk + 9 * Q8_TILE_ROWS * 4 + r * 4, 4);
                acc = std::fma(static_cast<float>(sum - bias), scale * di[b], acc);
            }
            out[static_cast<std::size_t>(i) * ldo + static_cast<std::size_t>(r)] = acc;
        }
    }
}

}  // namespace

const Kernels KERNELS{"portable", dot_q8,   dot_q8_x4, dot_f16, dot_f32,   f16_to_f32, exp_shifted, f32_to_f16,
                      dots_f16,   mix_f16,  gelu,      gemm,    scale_max, q8_to_f32,  gemm_q8,
                      quantize_rows_u8};

}  // namespace portable

namespace {

struct Detected {
    std::vector<const Kernels*> sets{&portable::KERNELS};
    const char* no_avx2 = "this build is not for x86-64";
    const char* no_avx_vnni = no_avx2;
    const char* no_avx512 = no_avx2;
};

Detected detect() {
    Detected d;
#if defined(AMBREL_WHISPER_X86)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    d.no_avx2 = avx2 ? nullptr : "the processor has no AVX2 and FMA";
    d.no_avx_vnni = d.no_avx512 = d.no_avx2;
    if (avx2) {
        d.sets.push_back(&avx2::KERNELS);
        // AVX-VNNI (the VEX form) is reported in leaf 7, sub-leaf 1, EAX bit 4.
        unsigned a = 0, b = 0, c = 0, e = 0;
        const bool vnni = __get_cpuid_count(7, 1, &a, &b, &c, &e) && ((a >> 4) & 1u) != 0;
        d.no_avx_vnni = vnni ? nullptr : "the processor has no AVX-VNNI";
        if (vnni) d.sets.push_back(&avx_vnni::KERNELS);
        const bool v512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
        d.no_avx512 = v512 ? nullptr : "the processor has no AVX-512 VNNI (with F, BW and VL)";
        if (v512) d.sets.push_back(&avx512::KERNELS);
    }
#endif
    // A bench can run this processor as a lesser one: the sets after the one named go.
    if (const char* cap = std::getenv(KERNELS_ENV); cap && *cap)
        for (std::size_t i = 0; i < d.sets.size(); ++i)
            if (std::string(d.sets[i]->name) == cap) {
                for (std::size_t j = i + 1; j < d.sets.size(); ++j) {
                    const std::string n = d.sets[j]->name;
                    const char* why = "left out by AMBREL_WHISPER_KERNELS";
                    (n == "avx2" ? d.no_avx2 : n == "avx-vnni" ? d.no_avx_vnni : d.no_avx512) = why;
                }
                d.sets.resize(i + 1);
            }
    return d;
}

const Detected& detected() {
    static const Detected d = detect();
    return d;
}

const std::vector<const Kernels*>& sets() { return detected().sets; }

}  // namespace

const Kernels& kernels() { return *sets().back(); }
int kernel_set_count() { return static_cast<int>(sets().size()); }
const Kernels& kernel_set(int i) { return *sets().at(static_cast<std::size_t>(i)); }

std::vector<const char*> kernel_set_names() { return {"portable", "avx2", "avx-vnni", "avx512-vnni"}; }

const char* kernel_set_missing(const char* name) {
    const Detected& d = detected();
    const std::string n = name;
    if (n == "portable") return nullptr;
    if (n == "avx2") return d.no_avx2;
    if (n == "avx-vnni") return d.no_avx_vnni;
    if (n == "avx512-vnni") return d.no_avx512;
    return "no such kernel set";
}

}  // namespace ambrel::whisper
