// AVX2 + FMA + F16C versions of the decoder's row kernels (compiled with those instructions enabled;
// used only when present). Rows go in groups of up to four, so a group's sums stay in registers.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "engines/whisper/decoder_kernels.h"
#include "engines/whisper/ggml_file.h"

namespace ambrel::whisper::avx2 {
namespace {

constexpr int GROUP = 4;

inline float hsum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
    lo = _mm_add_ss(lo, _mm_movehdup_ps(lo));
    return _mm_cvtss_f32(lo);
}

inline float half_at(const std::uint8_t* p) {
    std::uint16_t h;
    std::memcpy(&h, p, 2);
    return _cvtsh_ss(h);
}

inline __m256 load8h(const std::uint8_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Two weight rows against M activation rows.
template <int M>
void q8_pair(const std::uint8_t* w0, const std::uint8_t* w1, int nb, const std::int8_t* xq, const float* xd,
             float* y0, std::size_t ys) {
    __m256 acc0[M], acc1[M];
    for (int i = 0; i < M; ++i) acc0[i] = acc1[i] = _mm256_setzero_ps();
    const __m256i ones = _mm256_set1_epi16(1);
    for (int b = 0; b < nb; ++b) {
        const std::size_t o = static_cast<std::size_t>(b) * Q8_0_BLOCK_BYTES;
        const __m256i wv0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w0 + o + 2));
        const __m256i wv1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w1 + o + 2));
        const __m256i aw0 = _mm256_sign_epi8(wv0, wv0), aw1 = _mm256_sign_epi8(wv1, wv1);
        const __m256 d0 = _mm256_set1_ps(half_at(w0 + o)), d1 = _mm256_set1_ps(half_at(w1 + o));
        for (int i = 0; i < M; ++i) {
            const std::int8_t* x = xq + (static_cast<std::size_t>(i) * nb + b) * QK8_0;
            const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
            const __m256 dx = _mm256_set1_ps(xd[static_cast<std::size_t>(i) * nb + b]);
            const __m256i p0 = _mm256_madd_epi16(_mm256_maddubs_epi16(aw0, _mm256_sign_epi8(xv, wv0)), ones);
            const __m256i p1 = _mm256_madd_epi16(_mm256_maddubs_epi16(aw1, _mm256_sign_epi8(xv, wv1)), ones);
            acc0[i] = _mm256_fmadd_ps(_mm256_mul_ps(d0, dx), _mm256_cvtepi32_ps(p0), acc0[i]);
            acc1[i] = _mm256_fmadd_ps(_mm256_mul_ps(d1, dx), _mm256_cvtepi32_ps(p1), acc1[i]);
        }
    }
    for (int i = 0; i < M; ++i) {
        y0[static_cast<std::size_t>(i) * ys] = hsum(acc0[i]);
        y0[static_cast<std::size_t>(i) * ys + 1] = hsum(acc1[i]);
    }
}

template <int M>
void q8_rows_m(const std::uint8_t* w, std::size_t row_bytes, int j0, int j1, int nb, const std::int8_t* xq,
               const float* xd, float* y, std::size_t ys) {
    int j = j0;
    for (; j + 2 <= j1; j += 2)
        q8_pair<M>(w + static_cast<std::size_t>(j) * row_bytes,
                   w + static_cast<std::size_t>(j + 1) * row_bytes, nb, xq, xd, y + j, ys);
    if (j < j1) {  // an odd last row runs beside itself
        float two[2 * M];
        const std::uint8_t* row = w + static_cast<std::size_t>(j) * row_bytes;
        q8_pair<M>(row, row, nb, xq, xd, two, 2);
        for (int i = 0; i < M; ++i) y[static_cast<std::size_t>(i) * ys + j] = two[2 * i];
    }
}

void q8_rows(const std::uint8_t* w, std::size_t row_bytes, int j0, int j1, int nb, const std::int8_t* xq,
             const float* xd, int m, float* y, std::size_t ys) {
    for (int i = 0; i < m; i += GROUP) {
        const std::int8_t* x = xq + static_cast<std::size_t>(i) * nb * QK8_0;
        const float* d = xd + static_cast<std::size_t>(i) * nb;
        float* out = y + static_cast<std::size_t>(i) * ys;
        switch (m - i < GROUP ? m - i : GROUP) {
            case 1:
                q8_rows_m<1>(w, row_bytes, j0, j1, nb, x, d, out, ys);
                break;
            case 2:
                q8_rows_m<2>(w, row_bytes, j0, j1, nb, x, d, out, ys);
                break;
            case 3:
                q8_rows_m<3>(w, row_bytes, j0, j1, nb, x, d, out, ys);
                break;
            default:
                q8_rows_m<4>(w, row_bytes, j0, j1, nb, x, d, out, ys);
                break;
        }
    }
}

template <int M>
void f16_pair(const std::uint8_t* w0, const std::uint8_t* w1, int k, const float* x, float* y0,
              std::size_t ys) {
    __m256 acc0[M], acc1[M];
    for (int i = 0; i < M; ++i) acc0[i] = acc1[i] = _mm256_setzero_ps();
    int e = 0;
    for (; e + 8 <= k; e += 8) {
        const __m256 a = load8h(w0 + 2 * e), c = load8h(w1 + 2 * e);
        for (int i = 0; i < M; ++i) {
            const __m256 xv = _mm256_loadu_ps(x + static_cast<std::size_t>(i) * k + e);
            acc0[i] = _mm256_fmadd_ps(a, xv, acc0[i]);
            acc1[i] = _mm256_fmadd_ps(c, xv, acc1[i]);
        }
    }
    for (int i = 0; i < M; ++i) {
        float s0 = hsum(acc0[i]), s1 = hsum(acc1[i]);
        for (int t = e; t < k; ++t) {
            const float xv = x[static_cast<std::size_t>(i) * k + t];
            s0 += half_at(w0 + 2 * t) * xv;
            s1 += half_at(w1 + 2 * t) * xv;
        }
        y0[static_cast<std::size_t>(i) * ys] = s0;
        y0[static_cast<std::size_t>(i) * ys + 1] = s1;
    }
}

template <int M>
void f16_rows_m(const std::uint8_t* w, std::size_t row_bytes, int j0, int j1, int k, const float* x, float* y,
                std::size_t ys) {
    int j = j0;
    for (; j + 2 <= j1; j += 2)
        f16_pair<M>(w + static_cast<std::size_t>(j) * row_bytes,
                    w + static_cast<std::size_t>(j + 1) * row_bytes, k, x, y + j, ys);
    if (j < j1) {
        float two[2 * M];
        const std::uint8_t* row = w + static_cast<std::size_t>(j) * row_bytes;
        f16_pair<M>(row, row, k, x, two, 2);
        for (int i = 0; i < M; ++i) y[static_cast<std::size_t>(i) * ys + j] = two[2 * i];
    }
}

void f16_rows(const std::uint8_t* w, std::size_t row_bytes, int j0, int j1, int k, const float* x, int m,
              float* y, std::size_t ys) {
    for (int i = 0; i < m; i += GROUP) {
        const float* xi = x + static_cast<std::size_t>(i) * k;
        float* out = y + static_cast<std::size_t>(i) * ys;
        switch (m - i < GROUP ? m - i : GROUP) {
            case 1:
                f16_rows_m<1>(w, row_bytes, j0, j1, k, xi, out, ys);
                break;
            case 2:
                f16_rows_m<2>(w, row_bytes, j0, j1, k, xi, out, ys);
                break;
            case 3:
                f16_rows_m<3>(w, row_bytes, j0, j1, k, xi, out, ys);
                break;
            default:
                f16_rows_m<4>(w, row_bytes, j0, j1, k, xi, out, ys);
                break;
        }
    }
}

// Eight keys t0..t0+7 of one row, each summed as a dot product over 8-wide chunks of d whose lanes
// are then added pairwise (the order of the other kernel set's dot product, so scores agree to the bit).
inline __m256 scores8(const std::uint8_t* kt, std::size_t kts, std::size_t t0, int dh, const float* q) {
    __m256 part[8];
    for (int l = 0; l < 8; ++l) part[l] = _mm256_setzero_ps();
    for (int c = 0; c + 8 <= dh; c += 8)
        for (int l = 0; l < 8; ++l) {
            const std::size_t d = static_cast<std::size_t>(c + l);
            part[l] = _mm256_fmadd_ps(load8h(kt + 2 * (d * kts + t0)), _mm256_set1_ps(q[d]), part[l]);
        }
    __m256 sum =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(part[0], part[4]), _mm256_add_ps(part[2], part[6])),
                      _mm256_add_ps(_mm256_add_ps(part[1], part[5]), _mm256_add_ps(part[3], part[7])));
    for (int d = dh / 8 * 8; d < dh; ++d) {  // the scalar rest of d, after the lanes are added
        __m256 kd = load8h(kt + 2 * (static_cast<std::size_t>(d) * kts + t0));
        sum = _mm256_fmadd_ps(kd, _mm256_set1_ps(q[d]), sum);
    }
    return sum;
}

void scores(const std::uint8_t* kt, std::size_t kts, int tk, int dh, const float* q, std::size_t qs, int m,
            float scale, float* out, std::size_t os) {
    const __m256 sc = _mm256_set1_ps(scale);
    for (int i = 0; i < m; ++i) {
        const float* qi = q + static_cast<std::size_t>(i) * qs;
        float* o = out + static_cast<std::size_t>(i) * os;
        int t = 0;
        for (; t + 8 <= tk; t += 8)
            _mm256_storeu_ps(o + t, _mm256_mul_ps(scores8(kt, kts, static_cast<std::size_t>(t), dh, qi), sc));
        for (; t < tk; ++t) {
            float part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            for (int c = 0; c + 8 <= dh; c += 8)
                for (int l = 0; l < 8; ++l) {
                    const std::size_t d = static_cast<std::size_t>(c + l);
                    part[l] =
                        std::fma(half_at(kt + 2 * (d * kts + static_cast<std::size_t>(t))), qi[d], part[l]);
                }
            float sum =
                ((part[0] + part[4]) + (part[2] + part[6])) + ((part[1] + part[5]) + (part[3] + part[7]));
            for (int d = dh / 8 * 8; d < dh; ++d)
                sum += half_at(kt + 2 * (static_cast<std::size_t>(d) * kts + static_cast<std::size_t>(t))) *
                       qi[d];
            o[t] = sum * scale;
        }
    }
}

// Columns j0..j0+8*V of M rows.
template <int M, int V>
void mix_block(const float* p, std::size_t ps, int tk, const std::uint8_t* v, std::size_t vs, int j0,
               bool accumulate, float* out, std::size_t os) {
    __m256 acc[M][V];
    for (int i = 0; i < M; ++i)
        for (int c = 0; c < V; ++c)
            acc[i][c] = accumulate ? _mm256_loadu_ps(out + static_cast<std::size_t>(i) * os +
                                                     static_cast<std::size_t>(j0) + 8 * c)
                                   : _mm256_setzero_ps();
    for (int t = 0; t < tk; ++t) {
        __m256 vv[V];
        for (int c = 0; c < V; ++c)
            vv[c] = load8h(v + static_cast<std::size_t>(t) * vs + 2 * (static_cast<std::size_t>(j0) + 8 * c));
        for (int i = 0; i < M; ++i) {
            const __m256 pt =
                _mm256_set1_ps(p[static_cast<std::size_t>(i) * ps + static_cast<std::size_t>(t)]);
            for (int c = 0; c < V; ++c) acc[i][c] = _mm256_fmadd_ps(pt, vv[c], acc[i][c]);
        }
    }
    for (int i = 0; i < M; ++i)
        for (int c = 0; c < V; ++c)
            _mm256_storeu_ps(out + static_cast<std::size_t>(i) * os + static_cast<std::size_t>(j0) + 8 * c,
                             acc[i][c]);
}

template <int M>
void mix_m(const float* p, std::size_t ps, int tk, const std::uint8_t* v, std::size_t vs, int dh,
           bool accumulate, float* out, std::size_t os) {
    int j = 0;
    for (; j + 16 <= dh; j += 16) mix_block<M, 2>(p, ps, tk, v, vs, j, accumulate, out, os);
    for (; j + 8 <= dh; j += 8) mix_block<M, 1>(p, ps, tk, v, vs, j, accumulate, out, os);
    for (; j < dh; ++j)
        for (int i = 0; i < M; ++i) {
            float& o = out[static_cast<std::size_t>(i) * os + static_cast<std::size_t>(j)];
            float sum = accumulate ? o : 0.0f;
            for (int t = 0; t < tk; ++t)
                sum = std::fma(
                    p[static_cast<std::size_t>(i) * ps + static_cast<std::size_t>(t)],
                    half_at(v + static_cast<std::size_t>(t) * vs + 2 * static_cast<std::size_t>(j)), sum);
            o = sum;
        }
}

void mix(const float* p, std::size_t ps, int m, int tk, const std::uint8_t* v, std::size_t vs, int dh,
         bool accumulate, float* out, std::size_t os) {
    for (int i = 0; i < m; i += GROUP) {
        const float* pi = p + static_cast<std::size_t>(i) * ps;
        float* o = out + static_cast<std::size_t>(i) * os;
        switch (m - i < GROUP ? m - i : GROUP) {
            case 1:
                mix_m<1>(pi, ps, tk, v, vs, dh, accumulate, o, os);
                break;
            case 2:
                mix_m<2>(pi, ps, tk, v, vs, dh, accumulate, o, os);
                break;
            case 3:
                mix_m<3>(pi, ps, tk, v, vs, dh, accumulate, o, os);
                break;
            default:
                mix_m<4>(pi, ps, tk, v, vs, dh, accumulate, o, os);
                break;
        }
    }
}

}  // namespace

const DecoderKernels DECODER_KERNELS{"avx2", q8_rows, f16_rows, scores, mix};

}  // namespace ambrel::whisper::avx2
