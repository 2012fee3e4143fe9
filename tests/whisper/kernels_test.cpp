// Every processor-specific kernel agrees with the portable one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <random>
#include <tuple>

#include "engines/whisper/fp16.h"
#include "engines/whisper/kernels.h"

namespace ambrel::whisper {
namespace {

TEST(Kernels, AllSetsAgreeWithThePortableOne) {
    std::mt19937 rng(11);
    std::normal_distribution<float> nd(0.0f, 1.0f);
    constexpr int N = 1024, NB = N / 32;
    std::vector<std::uint8_t> w(4 * NB * 34);
    for (std::size_t b = 0; b < w.size() / 34; ++b) {
        std::uint16_t h = float_to_half(0.02f * (1 + static_cast<float>(b % 5)));
        std::memcpy(&w[b * 34], &h, 2);
        for (int i = 0; i < 32; ++i) w[b * 34 + 2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rng());  // -128 included
    }
    std::vector<float> x(N), x2(N);
    for (auto& v : x) v = nd(rng);
    std::vector<std::int8_t> xq(N);
    std::vector<float> xd(NB);
    quantize_q8(x.data(), N, xq.data(), xd.data());
    std::vector<std::uint8_t> h(2 * N);
    for (int i = 0; i < N; ++i) {
        std::uint16_t v = float_to_half(nd(rng));
        std::memcpy(&h[2 * static_cast<std::size_t>(i)], &v, 2);
    }
    const Kernels& p = portable::KERNELS;
    ASSERT_GE(kernel_set_count(), 1);
    for (int s = 0; s < kernel_set_count(); ++s) {
        const Kernels& k = kernel_set(s);
        SCOPED_TRACE(k.name);
        for (int n : {32, 96, N}) {
            const float want = p.dot_q8(w.data(), xq.data(), xd.data(), n / 32);
            EXPECT_NEAR(k.dot_q8(w.data(), xq.data(), xd.data(), n / 32), want, 1e-3f * (1 + std::fabs(want)));
        }
        {  // widening q8_0 blocks gives the same floats
            std::vector<float> a8(N), b8(N);
            p.q8_to_f32(w.data(), NB, a8.data());
            k.q8_to_f32(w.data(), NB, b8.data());
            EXPECT_EQ(a8, b8);
        }
        float four[4];
        k.dot_q8_x4(w.data(), NB * 34, xq.data(), xd.data(), NB, four);
        for (int r = 0; r < 4; ++r) {
            const float want = p.dot_q8(w.data() + r * NB * 34, xq.data(), xd.data(), NB);
            EXPECT_NEAR(four[r], want, 1e-3f * (1 + std::fabs(want)));
        }
        for (int n : {7, 8, 1000}) {
            const float want = p.dot_f16(h.data(), x.data(), n);
            EXPECT_NEAR(k.dot_f16(h.data(), x.data(), n), want, 1e-4f * (1 + std::fabs(want)));
            const float want32 = p.dot_f32(x.data(), x.data(), n);
            EXPECT_NEAR(k.dot_f32(x.data(), x.data(), n), want32, 1e-4f * (1 + want32));
        }
        {  // fp16 rows: conversion, dot products and the weighted sum the cross-attention uses
            constexpr int TK = 37, DH = 40;
            std::vector<float> src(TK * DH), wts(TK), q(DH);
            for (auto& v : src) v = nd(rng);
            for (auto& v : wts) v = std::fabs(nd(rng));
            for (auto& v : q) v = nd(rng);
            std::vector<std::uint8_t> hp(2 * src.size()), hk(2 * src.size());
            p.f32_to_f16(src.data(), hp.data(), src.size());
            k.f32_to_f16(src.data(), hk.data(), src.size());
            EXPECT_EQ(hp, hk);
            std::vector<float> dp(TK), dk(TK), mp(DH), mk(DH);
            p.dots_f16(hp.data(), 2 * DH, TK, q.data(), DH, 0.5f, dp.data());
            k.dots_f16(hp.data(), 2 * DH, TK, q.data(), DH, 0.5f, dk.data());
            for (int t = 0; t < TK; ++t) EXPECT_NEAR(dk[t], dp[t], 1e-4f * (1 + std::fabs(dp[t])));
            p.mix_f16(wts.data(), TK, hp.data(), 2 * DH, DH, mp.data());
            k.mix_f16(wts.data(), TK, hp.data(), 2 * DH, DH, mk.data());
            for (int j = 0; j < DH; ++j) EXPECT_NEAR(mk[j], mp[j], 1e-4f * (1 + std::fabs(mp[j])));
        }
        std::vector<float> a(1500), b(1500);
        p.f16_to_f32(h.data(), a.data(), N);
        k.f16_to_f32(h.data(), b.data(), N);
        EXPECT_EQ(a, b);
        for (int n : {5, 1500}) {
            std::vector<float> g(static_cast<std::size_t>(n)), g2(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) g[static_cast<std::size_t>(i)] = g2[static_cast<std::size_t>(i)] = nd(rng) * 4;
            p.gelu(g.data(), g.size());
            k.gelu(g2.data(), g2.size());
            for (int i = 0; i < n; ++i) ASSERT_NEAR(g2[static_cast<std::size_t>(i)], g[static_cast<std::size_t>(i)], 1e-6f * (1 + std::fabs(g[static_cast<std::size_t>(i)])));
            for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i)] = b[static_cast<std::size_t>(i)] = nd(rng) * 20;
            const float sa = p.exp_shifted(a.data(), n, 40.0f), sb = k.exp_shifted(b.data(), n, 40.0f);
            EXPECT_NEAR(sb, sa, 1e-5f * sa);
            for (int i = 0; i < n; ++i) ASSERT_NEAR(b[static_cast<std::size_t>(i)], a[static_cast<std::size_t>(i)], 1e-6f * a[static_cast<std::size_t>(i)] + 1e-37f);
        }
    }
}

TEST(Kernels, SmallProductsAgreeWithThePortableOnes) {
    std::mt19937 rng(5);
    std::normal_distribution<float> nd(0.0f, 1.0f);
    std::vector<float> a(40 * 70), b(70 * 45), c0(40 * 45);
    for (auto* v : {&a, &b, &c0})
        for (auto& x : *v) x = nd(rng);
    const Kernels& p = portable::KERNELS;
    for (int s = 0; s < kernel_set_count(); ++s) {
        const Kernels& k = kernel_set(s);
        SCOPED_TRACE(k.name);
        // Rows in and past the 6-row blocks, columns past the 16- and 8-wide ones, depths from one.
        for (auto [m, n, d] : {std::tuple{1, 1, 1}, {5, 7, 3}, {6, 16, 64}, {13, 45, 70}, {40, 24, 9}})
            for (bool acc : {false, true}) {
                std::vector<float> want = c0, got = c0;
                p.gemm(m, n, d, a.data(), 70, b.data(), 45, want.data(), 45, acc);
                k.gemm(m, n, d, a.data(), 70, b.data(), 45, got.data(), 45, acc);
                for (std::size_t i = 0; i < got.size(); ++i)
                    ASSERT_NEAR(got[i], want[i], 1e-4f * (1 + std::fabs(want[i]))) << m << "x" << n << "x" << d << " at " << i;
            }
        for (int n : {1, 8, 21}) {
            std::vector<float> x(a.begin(), a.begin() + n), y = x;
            EXPECT_EQ(k.scale_max(y.data(), n, 0.5f), p.scale_max(x.data(), n, 0.5f));
            EXPECT_EQ(x, y);
        }
    }
}

TEST(Kernels, GeluIsTheErfForm) {
    const std::pair<float, float> cases[] = {{0.0f, 0.0f}, {1.0f, 0.841344746f}, {-1.0f, -0.158655254f}, {3.0f, 2.995950f}, {-6.0f, -5.9e-9f}};
    for (int s = 0; s < kernel_set_count(); ++s)
        for (auto [x, want] : cases) {
            float v = x;
            kernel_set(s).gelu(&v, 1);
            EXPECT_NEAR(v, want, 2e-6f) << kernel_set(s).name << " " << x;
        }
}

TEST(Kernels, HalfPrecisionRoundTripsAndRounds) {
    for (std::uint32_t i = 0; i < 65536; ++i) {
        auto hv = static_cast<std::uint16_t>(i);
        if ((hv & 0x7c00) == 0x7c00 && (hv & 0x3ff)) continue;  // NaN payloads
        ASSERT_EQ(float_to_half(half_to_float(hv)), hv) << i;
    }
    EXPECT_EQ(half_to_float(float_to_half(1.0f + 1.0f / 4096)), 1.0f);       // ties to even
    EXPECT_EQ(half_to_float(float_to_half(70000.0f)), INFINITY);
    std::int8_t q[32];
    float d;
    float x[32] = {};
    x[0] = -2.54f;
    x[1] = 1.27f;
    x[2] = 0.01f;
    quantize_q8(x, 32, q, &d);
    EXPECT_FLOAT_EQ(d, 0.02f);
    EXPECT_EQ(q[0], -127);
    EXPECT_NEAR(q[1], 64, 1);
    EXPECT_EQ(q[2], 0);
}

// The int8 products of every form against the portable one, bit for bit: integer block sums are
// exact and the blocks are summed in one order. A form this processor cannot run is skipped.
class IntProducts : public ::testing::TestWithParam<const char*> {};

TEST_P(IntProducts, GiveThePortableBitsOnEveryShape) {
    const std::string name = GetParam();
    if (const char* why = kernel_set_missing(name.c_str())) GTEST_SKIP() << name << " skipped: " << why;
    const Kernels* k = nullptr;
    for (int s = 0; s < kernel_set_count(); ++s)
        if (name == kernel_set(s).name) k = &kernel_set(s);
    ASSERT_NE(k, nullptr);
    std::mt19937 rng(23);
    std::normal_distribution<float> nd(0.0f, 1.0f);
    // Rows in and past each form's row blocks (2, 3, 8), a tile's rows from one to full, depths of
    // one block to a wide layer's; weights span -128..127 and activations hit both ends.
    struct Shape {
        int m, tile_rows, nb;
    };
    for (const Shape sh : {Shape{1, 1, 1}, {2, 16, 1}, {3, 5, 3}, {7, 16, 24}, {8, 15, 2}, {9, 16, 96}, {17, 9, 7}, {26, 16, 24}}) {
        SCOPED_TRACE(std::to_string(sh.m) + " rows x " + std::to_string(sh.tile_rows) + " x " + std::to_string(sh.nb) + " blocks");
        const std::size_t row_bytes = static_cast<std::size_t>(sh.nb) * 34;
        std::vector<std::uint8_t> w(static_cast<std::size_t>(sh.tile_rows) * row_bytes);
        for (std::size_t b = 0; b < w.size() / 34; ++b) {
            const std::uint16_t h = float_to_half(0.001f * static_cast<float>(1 + b % 7));
            std::memcpy(&w[b * 34], &h, 2);
            for (int i = 0; i < 32; ++i) w[b * 34 + 2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rng());
        }
        const std::size_t kd = static_cast<std::size_t>(sh.nb) * 32, lda = kd + 3;  // rows with a gap
        std::vector<float> x(static_cast<std::size_t>(sh.m) * lda);
        for (auto& v : x) v = nd(rng) * 3;
        x[0] = 50;   // quantises to 127
        x[1] = -50;  // and to -127
        if (sh.nb > 1) {  // halves round to even: 2.5 and -3.5 in a block whose largest is 127
            x[32] = 127;
            x[33] = 2.5f;
            x[34] = -3.5f;
            x[35] = 0.5f;
        }
        std::vector<std::uint8_t> xu(static_cast<std::size_t>(sh.m) * kd), tile(static_cast<std::size_t>(sh.nb) * Q8_TILE_BLOCK_BYTES);
        std::vector<float> xd(static_cast<std::size_t>(sh.m * sh.nb));
        quantize_rows_u8(x.data(), lda, sh.m, sh.nb, xu.data(), xd.data());
        {  // this form's quantiser gives the same bytes and scales
            std::vector<std::uint8_t> xu2(xu.size());
            std::vector<float> xd2(xd.size());
            k->quantize_u8(x.data(), lda, sh.m, sh.nb, xu2.data(), xd2.data());
            ASSERT_EQ(xu2, xu);
            for (std::size_t i = 0; i < xd.size(); ++i) ASSERT_EQ(std::bit_cast<std::uint32_t>(xd2[i]), std::bit_cast<std::uint32_t>(xd[i]));
        }
        pack_q8_tile(w.data(), row_bytes, sh.tile_rows, sh.nb, tile.data());
        const std::size_t ldo = Q8_TILE_ROWS + 2;
        std::vector<float> want(static_cast<std::size_t>(sh.m) * ldo, -1.0f), got = want;
        portable::KERNELS.gemm_q8(sh.m, sh.nb, xu.data(), xd.data(), tile.data(), want.data(), ldo);
        k->gemm_q8(sh.m, sh.nb, xu.data(), xd.data(), tile.data(), got.data(), ldo);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i])) << "at " << i;
        // And the portable sum is the product of the quantised values: the packing loses nothing.
        for (int i = 0; i < sh.m; ++i)
            for (int r = 0; r < Q8_TILE_ROWS; ++r) {
                double ref = 0;
                for (int b = 0; r < sh.tile_rows && b < sh.nb; ++b) {
                    const std::uint8_t* blk = &w[static_cast<std::size_t>(r) * row_bytes + static_cast<std::size_t>(b) * 34];
                    long sum = 0;
                    for (int e = 0; e < 32; ++e)
                        sum += long{static_cast<std::int8_t>(blk[2 + e])} * (long{xu[static_cast<std::size_t>(i) * kd + static_cast<std::size_t>(b * 32 + e)]} - 128);
                    ref += double{half_to_float(load_u16(blk))} * xd[static_cast<std::size_t>(i * sh.nb + b)] * static_cast<double>(sum);
                }
                ASSERT_NEAR(want[static_cast<std::size_t>(i) * ldo + static_cast<std::size_t>(r)], ref, 1e-4 * (1 + std::fabs(ref)));
            }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, IntProducts, ::testing::ValuesIn(kernel_set_names()),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             std::string n = i.param;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

TEST(Kernels, FloatRowsPackAsTilesOfTheirQuantisedValues) {
    // Rows read across a transposed matrix (a column step), a partial tile and a last block cut short.
    constexpr int ROWS = 11, COLS = 75, NB = 3, LD = 20;
    std::mt19937 rng(5);
    std::normal_distribution<float> nd(0.0f, 2.0f);
    std::vector<float> x(static_cast<std::size_t>(COLS) * LD);
    for (auto& v : x) v = nd(rng);
    std::vector<std::uint8_t> tile(NB * Q8_TILE_BLOCK_BYTES);
    pack_f32_tile(x.data(), 1, LD, ROWS, COLS, NB, tile.data());
    std::vector<float> a(static_cast<std::size_t>(NB) * 32);
    for (auto& v : a) v = nd(rng);
    std::vector<std::uint8_t> au(a.size());
    float ad[NB];
    quantize_rows_u8(a.data(), a.size(), 1, NB, au.data(), ad);
    float out[Q8_TILE_ROWS];
    portable::KERNELS.gemm_q8(1, NB, au.data(), ad, tile.data(), out, Q8_TILE_ROWS);
    for (int r = 0; r < Q8_TILE_ROWS; ++r) {
        double want = 0, mag = 0;
        for (int c = 0; r < ROWS && c < COLS; ++c) {
            want += double{a[static_cast<std::size_t>(c)]} * x[static_cast<std::size_t>(c) * LD + static_cast<std::size_t>(r)];
            mag += std::fabs(double{a[static_cast<std::size_t>(c)]} * x[static_cast<std::size_t>(c) * LD + static_cast<std::size_t>(r)]);
        }
        if (r >= ROWS) {
            EXPECT_EQ(out[r], 0.0f) << "missing row " << r;
        } else {
            EXPECT_NEAR(out[r], want, 0.02 * mag) << "row " << r;  // both sides rounded to 1/254 of their block's largest
        }
    }
    // The packed values are each block's x / (max|x| / 127), rounded; 127 at the largest.
    float first_scale;
    std::memcpy(&first_scale, tile.data() + 8 * Q8_TILE_ROWS * 4, 4);
    float amax = 0;
    for (int c = 0; c < 32; ++c) amax = std::max(amax, std::fabs(x[static_cast<std::size_t>(c) * LD]));
    EXPECT_FLOAT_EQ(first_scale, amax / 127);
}

TEST(Kernels, ActivationsQuantiseToOffsetBytesPerBlock) {
    float x[64] = {};
    x[0] = -2.54f;
    x[1] = 1.27f;
    x[2] = 0.01f;
    x[33] = 4.0f;  // the second block has its own scale
    std::uint8_t q[64];
    float d[2];
    quantize_rows_u8(x, 64, 1, 2, q, d);
    EXPECT_FLOAT_EQ(d[0], 0.02f);
    EXPECT_FLOAT_EQ(d[1], 4.0f / 127);
    EXPECT_EQ(q[0], 1);    // -127
    EXPECT_EQ(q[2], 128);  // 0
    EXPECT_EQ(q[33], 255);
    EXPECT_EQ(q[32], 128);
}

}  // namespace
}  // namespace ambrel::whisper
