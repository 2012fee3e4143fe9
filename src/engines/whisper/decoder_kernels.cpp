#include "engines/whisper/decoder_kernels.h"

#include <string>
#include <vector>

#include "engines/whisper/fp16.h"
#include "engines/whisper/ggml_file.h"
#include "engines/whisper/kernels.h"

namespace ambrel::whisper {

namespace portable {
namespace {

float f16_at(const std::uint8_t* p, std::size_t i) {
    return half_to_float(load_u16(p + 2 * i));
}

void q8_rows(const std::uint8_t* w, std::size_t row_bytes, int j0, int j1, int nb, const std::int8_t* xq,
             const float* xd, int m, float* y, std::size_t ys) {
    for (int j = j0; j < j1; ++j)
        for (int i = 0; i < m; ++i) {
            const std::uint8_t* row = w + static_cast<std::size_t>(j) * row_bytes;
            const std::int8_t* x = xq + static_cast<std::size_t>(i) * nb * QK8_0;
            float sum = 0;
            for (int b = 0; b < nb; ++b) {
                const std::uint8_t* blk = row + static_cast<std::size_t>(b) * Q8_0_BLOCK_BYTES;
                const auto* qw = reinterpret_cast<const std::int8_t*>(blk + 2);
                int acc = 0;
                for (int e = 0; e < QK8_0; ++e) acc += int{qw[e]} * int{x[b * QK8_0 + e]};
                sum += half_to_float(load_u16(blk)) * xd[static_cast<std::size_t>(i) * nb + b] *
                       static_cast<float>(acc);
            }
            y[static_cast<std::size_t>(i) * ys + j] = sum;
        }
}

void f16_rows(const std::uint8_t* w, std::size_t row_bytes, int j0, int j1, int k, const float* x, int m,
              float* y, std::size_t ys) {
    for (int j = j0; j < j1; ++j)
        for (int i = 0; i < m; ++i) {
            const std::uint8_t* row = w + static_cast<std::size_t>(j) * row_bytes;
            float sum = 0;
            for (int e = 0; e < k; ++e)
                sum += f16_at(row, static_cast<std::size_t>(e)) * x[static_cast<std::size_t>(i) * k + e];
            y[static_cast<std::size_t>(i) * ys + j] = sum;
        }
}

void scores(const std::uint8_t* kt, std::size_t kts, int tk, int dh, const float* q, std::size_t qs, int m,
            float scale, float* out, std::size_t os) {
    for (int i = 0; i < m; ++i)
        for (int t = 0; t < tk; ++t) {
            float sum = 0;
            for (int d = 0; d < dh; ++d) sum += q[i * qs + d] * f16_at(kt, d * kts + t);
            out[i * os + t] = sum * scale;
        }
}

void mix(const float* p, std::size_t ps, int m, int tk, const std::uint8_t* v, std::size_t vs, int dh,
         bool accumulate, float* out, std::size_t os) {
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < dh; ++j) {
            float sum = accumulate ? out[i * os + j] : 0.0f;
            for (int t = 0; t < tk; ++t)
                sum += p[i * ps + t] * f16_at(v + t * vs, static_cast<std::size_t>(j));
            out[i * os + j] = sum;
        }
}

}  // namespace

const DecoderKernels DECODER_KERNELS{"portable", q8_rows, f16_rows, scores, mix};

}  // namespace portable

namespace {

std::vector<const DecoderKernels*> detect() {
    std::vector<const DecoderKernels*> sets{&portable::DECODER_KERNELS};
#if defined(AMBREL_WHISPER_X86)
    __builtin_cpu_init();
    // The sets the encoder's kernels chose (a capped choice caps these too).
    const std::string best = kernels().name;
    if (best != "portable") {
        sets.push_back(&avx2::DECODER_KERNELS);
        if (best == "avx512-vnni") sets.push_back(&avx512::DECODER_KERNELS);
    }
#endif
    return sets;
}

const std::vector<const DecoderKernels*>& sets() {
    static const std::vector<const DecoderKernels*> s = detect();
    return s;
}

}  // namespace

const DecoderKernels& decoder_kernels() {
    return *sets().back();
}
int decoder_kernel_set_count() {
    return static_cast<int>(sets().size());
}
const DecoderKernels& decoder_kernel_set(int i) {
    return *sets().at(static_cast<std::size_t>(i));
}

}  // namespace ambrel::whisper
