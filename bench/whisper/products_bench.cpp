// The encoder's matrix products at its real shapes (1500 positions of small.en: 768 x 768, 768 x 3072
// and 3072 x 768, q8_0 weights), three ways:
//   fp32 per tile   the q8_0 weights widened to fp32 tile by tile for BLAS, again for every 512 rows;
//   fp32 once       each weight tile widened once for all rows, one BLAS product per tile;
//   int8            activations quantised per row (one scale per 32 values, as q8_0), each task packing
//                   its 32 weight rows once into the kernel's panel layout for all activation rows, and
//                   an AVX2 kernel: |w| (unsigned) times x with w's sign (vpsignb), pairs summed to int16
//                   (vpmaddubsw: at most 2 * 128 * 127, below the int16 limit), then to int32
//                   (vpmaddwd), scaled per block in fp32.
// Prints the median of several runs of each, their ratio to the first, and the int8 error. The int8
// form lives here only: measured on an AVX2 processor without VNNI it was not clearly faster than
// BLAS, and its activation error changed the chosen tokens on the PyTorch reference cases, so the
// engine's encoder keeps fp32 activations.
//
// products_bench [--threads N] [--runs N]
#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engines/whisper/fp16.h"
#include "engines/whisper/kernels.h"
#include "engines/whisper/ops.h"

using namespace ambrel::whisper;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class Fn>
double median_time(int runs, Fn fn) {
    fn();  // warm-up
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
        const double t0 = now();
        fn();
        t.push_back(now() - t0);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Each weight tile widened once, then one product over all activation rows.
void widen_once(ThreadPool& pool, const float* x, int m, const Matrix& w, const float* bias, float* y) {
    const int n = w.rows, k = w.cols, cols = 32, tiles = (n + cols - 1) / cols;
    pool.run(tiles, [&](int t) {
        const int j0 = t * cols, j1 = std::min(n, j0 + cols);
        thread_local std::vector<float> tile;
        tile.resize(static_cast<std::size_t>(j1 - j0) * static_cast<std::size_t>(k));
        widen_rows(w, j0, j1, tile.data());
        for (int i = 0; i < m; ++i)
            std::memcpy(y + static_cast<std::size_t>(i) * n + j0, bias + j0,
                        static_cast<std::size_t>(j1 - j0) * sizeof(float));
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, j1 - j0, k, 1.0f, x, k, tile.data(), k, 1.0f,
                    y + j0, n);
    });
}

constexpr std::size_t PANEL_BLOCK = 8 * 4 + 8 * 32;  // eight fp32 scales, eight groups of 4 values of 8 rows

// Eight q8_0 rows (fewer: zero rows) of nb blocks as a panel.
void pack_panel(const std::uint8_t* w, std::size_t row_bytes, int valid, int nb, std::uint8_t* panel) {
    for (int b = 0; b < nb; ++b) {
        std::uint8_t* dst = panel + static_cast<std::size_t>(b) * PANEL_BLOCK;
        std::memset(dst, 0, PANEL_BLOCK);
        for (int o = 0; o < valid; ++o) {
            const std::uint8_t* blk =
                w + static_cast<std::size_t>(o) * row_bytes + static_cast<std::size_t>(b) * Q8_0_BLOCK_BYTES;
            const float d = half_to_float(load_u16(blk));
            std::memcpy(dst + 4 * o, &d, 4);
            for (int g = 0; g < 8; ++g) std::memcpy(dst + 32 + g * 32 + o * 4, blk + 2 + g * 4, 4);
        }
    }
}

__attribute__((target("avx2,fma"))) void quantize_rows(const float* x, int n, std::int8_t* q, float* d) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    for (int b = 0; b < n / QK8_0; ++b) {
        const float* xb = x + b * QK8_0;
        __m256 v[4], m = _mm256_setzero_ps();
        for (int i = 0; i < 4; ++i) {
            v[i] = _mm256_loadu_ps(xb + 8 * i);
            m = _mm256_max_ps(m, _mm256_andnot_ps(sign, v[i]));
        }
        __m128 m4 = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
        m4 = _mm_max_ps(m4, _mm_movehl_ps(m4, m4));
        m4 = _mm_max_ss(m4, _mm_movehdup_ps(m4));
        const float scale = _mm_cvtss_f32(m4) / 127.0f;
        const __m256 inv = _mm256_set1_ps(scale != 0.0f ? 1.0f / scale : 0.0f);
        d[b] = scale;
        __m256i i32[4];
        for (int i = 0; i < 4; ++i) i32[i] = _mm256_cvtps_epi32(_mm256_mul_ps(v[i], inv));
        const __m256i i8 = _mm256_permutevar8x32_epi32(
            _mm256_packs_epi16(_mm256_packs_epi32(i32[0], i32[1]), _mm256_packs_epi32(i32[2], i32[3])),
            _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + b * QK8_0), i8);
    }
}

// R activation rows (kd bytes apart, block scales nb apart) against one panel, into out[R][8].
template <int R>
__attribute__((target("avx2,fma"))) void panel_rows(const std::uint8_t* panel, int nb, const std::int8_t* xq,
                                                    std::size_t kd, const float* xd, float* out) {
    __m256 f[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) f[r] = _mm256_setzero_ps();
    const __m256i ones = _mm256_set1_epi16(1);
    for (int b = 0; b < nb; ++b) {
        const std::uint8_t* blk = panel + static_cast<std::size_t>(b) * PANEL_BLOCK;
        __m256i acc[R];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) acc[r] = _mm256_setzero_si256();
#pragma GCC unroll 2
        for (int g = 0; g < 8; ++g) {
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 32 + g * 32));
            const __m256i aw = _mm256_abs_epi8(w);
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                std::int32_t four;
                std::memcpy(
                    &four,
                    xq + static_cast<std::size_t>(r) * kd + static_cast<std::size_t>(b * QK8_0 + g * 4), 4);
                const __m256i sx = _mm256_sign_epi8(_mm256_set1_epi32(four), w);
                acc[r] = _mm256_add_epi32(acc[r], _mm256_madd_epi16(_mm256_maddubs_epi16(aw, sx), ones));
            }
        }
        const __m256 ws = _mm256_loadu_ps(reinterpret_cast<const float*>(blk));
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
            f[r] = _mm256_fmadd_ps(
                _mm256_cvtepi32_ps(acc[r]),
                _mm256_mul_ps(ws, _mm256_set1_ps(xd[static_cast<std::size_t>(r * nb + b)])), f[r]);
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) _mm256_storeu_ps(out + r * 8, f[r]);
}

void int8_product(ThreadPool& pool, const float* x, int m, const Matrix& w, const float* bias, float* y) {
    constexpr int ROWS_PER_TASK = 32, ROW_BLOCK = 64;
    const int n = w.rows, k = w.cols, nb = k / QK8_0;
    const std::size_t kd = static_cast<std::size_t>(k);
    std::vector<std::int8_t> xq(static_cast<std::size_t>(m) * kd);
    std::vector<float> xd(static_cast<std::size_t>(m) * static_cast<std::size_t>(nb));
    pool.run((m + ROW_BLOCK - 1) / ROW_BLOCK, [&](int t) {
        for (int i = t * ROW_BLOCK; i < std::min(m, (t + 1) * ROW_BLOCK); ++i)
            quantize_rows(x + static_cast<std::size_t>(i) * kd, k,
                          xq.data() + static_cast<std::size_t>(i) * kd,
                          xd.data() + static_cast<std::size_t>(i * nb));
    });
    const std::size_t panel_bytes = static_cast<std::size_t>(nb) * PANEL_BLOCK;
    pool.run((n + ROWS_PER_TASK - 1) / ROWS_PER_TASK, [&](int t) {
        const int j0 = t * ROWS_PER_TASK, j1 = std::min(n, j0 + ROWS_PER_TASK), panels = (j1 - j0 + 7) / 8;
        thread_local std::vector<std::uint8_t> packed;
        packed.resize(static_cast<std::size_t>(panels) * panel_bytes);
        for (int p = 0; p < panels; ++p)
            pack_panel(w.row(j0 + 8 * p), w.row_bytes, std::min(8, j1 - j0 - 8 * p), nb,
                       packed.data() + static_cast<std::size_t>(p) * panel_bytes);
        float out[4 * 8];
        for (int i0 = 0; i0 < m; i0 += ROW_BLOCK)
            for (int p = 0; p < panels; ++p) {
                const int jp = j0 + 8 * p, cols = std::min(8, j1 - jp);
                for (int i = i0; i < std::min(m, i0 + ROW_BLOCK); i += 4) {
                    const int rows = std::min(4, std::min(m, i0 + ROW_BLOCK) - i);
                    const std::uint8_t* pn = packed.data() + static_cast<std::size_t>(p) * panel_bytes;
                    const std::int8_t* xr = xq.data() + static_cast<std::size_t>(i) * kd;
                    const float* dr = xd.data() + static_cast<std::size_t>(i * nb);
                    if (rows == 4)
                        panel_rows<4>(pn, nb, xr, kd, dr, out);
                    else if (rows == 3)
                        panel_rows<3>(pn, nb, xr, kd, dr, out);
                    else if (rows == 2)
                        panel_rows<2>(pn, nb, xr, kd, dr, out);
                    else
                        panel_rows<1>(pn, nb, xr, kd, dr, out);
                    for (int r = 0; r < rows; ++r)
                        for (int c = 0; c < cols; ++c)
                            y[static_cast<std::size_t>(i + r) * n + jp + c] = out[r * 8 + c] + bias[jp + c];
                }
            }
    });
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 4, runs = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--threads")
            threads = std::stoi(argv[i + 1]);
        else if (k == "--runs")
            runs = std::stoi(argv[i + 1]);
    }
    ThreadPool pool(threads);
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
        std::printf("this processor has no AVX2: nothing to compare\n");
        return 0;
    }
    std::printf("kernels %s, %d threads, medians of %d runs\n", kernels().name, threads, runs);
    std::mt19937 rng(1);
    std::normal_distribution<float> nd;
    constexpr int M = 1500;
    for (auto [k, n] : {std::pair{768, 768}, {768, 3072}, {3072, 768}}) {
        std::vector<std::uint8_t> q8(static_cast<std::size_t>(n) * (k / QK8_0) * Q8_0_BLOCK_BYTES);
        for (std::size_t b = 0; b < q8.size() / Q8_0_BLOCK_BYTES; ++b) {
            const std::uint16_t h = float_to_half(0.002f * static_cast<float>(1 + b % 7));
            std::memcpy(&q8[b * Q8_0_BLOCK_BYTES], &h, 2);
            for (int i = 0; i < QK8_0; ++i)
                q8[b * Q8_0_BLOCK_BYTES + 2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
                    static_cast<std::int8_t>(std::clamp(std::lround(nd(rng) * 40), -127L, 127L)));
        }
        Matrix w;
        w.type = DType::Q8_0;
        w.rows = n;
        w.cols = k;
        w.data = q8.data();
        w.row_bytes = static_cast<std::size_t>(k / QK8_0) * Q8_0_BLOCK_BYTES;
        std::vector<float> x(static_cast<std::size_t>(M) * k), bias(static_cast<std::size_t>(n));
        for (auto& v : x) v = nd(rng);
        for (auto& v : bias) v = nd(rng);
        std::vector<float> y32(static_cast<std::size_t>(M) * n), yonce(y32.size()), y8(y32.size());
        const double t32 =
            median_time(runs, [&] { linear_wide(pool, x.data(), M, w, bias.data(), y32.data()); });
        const double tonce =
            median_time(runs, [&] { widen_once(pool, x.data(), M, w, bias.data(), yonce.data()); });
        const double t8 =
            median_time(runs, [&] { int8_product(pool, x.data(), M, w, bias.data(), y8.data()); });
        double err = 0, mag = 0;
        for (std::size_t i = 0; i < y32.size(); ++i) {
            err = std::max(err, static_cast<double>(std::fabs(y8[i] - y32[i])));
            mag = std::max(mag, static_cast<double>(std::fabs(y32[i])));
        }
        const double gmac = 1e-9 * M * static_cast<double>(k) * n;
        std::printf(
            "%d x %4d by %4d x %4d: fp32 per tile %6.1f ms (%3.0f GMAC/s) | fp32 once %6.1f ms (%.2fx) | "
            "int8 %6.1f ms (%.2fx); "
            "int8 error %.2g of %.3g (%.2f%%)\n",
            M, k, k, n, t32 * 1e3, gmac / t32, tonce * 1e3, tonce / t32, t8 * 1e3, t8 / t32, err, mag,
            100 * err / mag);
    }
    return 0;
}
