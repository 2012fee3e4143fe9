// The encoder's building blocks against direct sums, and its output against the thread count.
#include "engines/whisper/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "engines/whisper/decoder.h"
#include "engines/whisper/fp16.h"
#include "engines/whisper/kernels.h"
#include "engines/whisper/ops.h"
#include "engines/whisper/workspace.h"
#include "support/tempdir.h"
#include "whisper/tiny_model.h"

namespace ambrel::whisper {
namespace {

std::vector<float> randoms(std::size_t n, float scale, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> nd(0.0f, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = nd(rng);
    return v;
}

TEST(Encoder, AttentionMatchesTheDirectSoftmax) {
    struct Case {
        int t, n, heads;
    };
    // One position; a head width that is no multiple of 16; partial blocks of queries and keys.
    for (Case c : {Case{1, 32, 1}, Case{37, 48, 2}, Case{300, 128, 2}, Case{600, 64, 4}}) {
        SCOPED_TRACE(testing::Message() << c.t << " positions, width " << c.n << ", " << c.heads << " heads");
        const std::size_t sz = static_cast<std::size_t>(c.t) * c.n;
        std::vector<float> q = randoms(sz, 2.0f, 1), kt = randoms(sz, 2.0f, 2), v = randoms(sz, 1.0f, 3),
                           out(sz);
        ThreadPool pool(3);
        attend(pool, q.data(), kt.data(), v.data(), c.t, c.n, c.heads, out.data());
        // The scores and the mix in int8 products (the head widths of 32 and up take them).
        AttendOptions int8;
        int8.int8_scores = int8.int8_mix = true;
        std::vector<float> out8(sz);
        attend(pool, q.data(), kt.data(), v.data(), c.t, c.n, c.heads, out8.data(), int8);
        const int dh = c.n / c.heads;
        const double scale = 1.0 / std::sqrt(static_cast<double>(dh));
        double worst = 0, err8 = 0, norm = 0;
        for (int h = 0; h < c.heads; ++h)
            for (int i = 0; i < c.t; ++i) {
                std::vector<double> s(static_cast<std::size_t>(c.t));
                double mx = -1e300, sum = 0;
                for (int t = 0; t < c.t; ++t) {
                    double d = 0;
                    for (int j = 0; j < dh; ++j)
                        d += double{q[static_cast<std::size_t>(i * c.n + h * dh + j)]} *
                             kt[static_cast<std::size_t>((h * dh + j) * c.t + t)];
                    s[static_cast<std::size_t>(t)] = d * scale;
                    mx = std::max(mx, d * scale);
                }
                for (double& x : s) sum += (x = std::exp(x - mx));
                for (int j = 0; j < dh; ++j) {
                    double want = 0;
                    for (int t = 0; t < c.t; ++t)
                        want += s[static_cast<std::size_t>(t)] / sum *
                                v[static_cast<std::size_t>(t * c.n + h * dh + j)];
                    const std::size_t at = static_cast<std::size_t>(i * c.n + h * dh + j);
                    worst = std::max(worst, std::fabs(want - out[at]));
                    err8 += (want - out8[at]) * (want - out8[at]);
                    norm += want * want;
                }
            }
        EXPECT_LT(worst, 1e-4);
        if (dh % 32 == 0) {
            EXPECT_LT(std::sqrt(err8 / norm), 0.03) << "int8 scores and mix";
        } else {
            EXPECT_EQ(out8, out) << "too narrow a head stays in fp32";
        }
        // Written over its own queries, the same values.
        attend(pool, q.data(), kt.data(), v.data(), c.t, c.n, c.heads, q.data());
        EXPECT_EQ(q, out);
    }
}

TEST(Encoder, WideProductsMatchTheDirectSums) {
    constexpr int M = 130, N = 70, C = 16, K = 3 * C;  // no multiples of the tiles
    const std::vector<float> wv = randoms(static_cast<std::size_t>(N) * K, 0.3f, 4),
                             bias = randoms(N, 1.0f, 5);
    const std::vector<float> x = randoms(static_cast<std::size_t>(M) * K, 1.0f, 6),
                             start = randoms(static_cast<std::size_t>(M) * N, 1.0f, 7);
    std::vector<std::uint8_t> half(wv.size() * 2);
    for (std::size_t i = 0; i < wv.size(); ++i) {
        const std::uint16_t h = float_to_half(wv[i]);
        std::memcpy(&half[2 * i], &h, 2);
    }
    Matrix w;
    w.rows = N;
    w.cols = K;
    w.type = DType::F16;
    w.data = half.data();
    w.row_bytes = K * 2;
    auto weight = [&](int j, int k) {
        return double{half_to_float(load_u16(&half[2 * static_cast<std::size_t>(j * K + k)]))};
    };

    struct Case {
        const char* name;
        WideOptions o;
        bool with_bias;
    };
    WideOptions plain, acc, tr, conv1, conv2;
    acc.accumulate = true;
    tr.transposed = true;
    conv1.conv_taps = true;
    conv1.lda = C;
    conv2 = conv1;
    conv2.lda = 2 * C;
    ThreadPool pool(4);
    for (const Case& c :
         {Case{"plain", plain, true}, Case{"accumulate", acc, true}, Case{"transposed", tr, false},
          Case{"convolution", conv1, true}, Case{"strided convolution", conv2, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<float> y = start;
        linear_wide(pool, x.data(), M, w, c.with_bias ? bias.data() : nullptr, y.data(), c.o);
        const int lda = c.o.lda ? c.o.lda : K;
        double worst = 0;
        for (int i = 0; i < M; ++i)
            for (int j = 0; j < N; ++j) {
                double want = c.with_bias ? bias[static_cast<std::size_t>(j)] : 0.0;
                if (c.o.accumulate) want += start[static_cast<std::size_t>(i * N + j)];
                for (int k = 0; k < K; ++k) {
                    // A convolution's column c*3 + tap reads channel c of row i + tap (lda apart per row).
                    const std::size_t at = c.o.conv_taps
                                               ? static_cast<std::size_t>(i * lda + (k % 3) * C + k / 3)
                                               : static_cast<std::size_t>(i * lda + k);
                    want += weight(j, k) * x[at];
                }
                const float got = c.o.transposed ? y[static_cast<std::size_t>(j * M + i)]
                                                 : y[static_cast<std::size_t>(i * N + j)];
                worst = std::max(worst, std::fabs(want - got));
            }
        EXPECT_LT(worst, 1e-4);
    }
}

TEST(Encoder, IntProductsMatchTheSumsOfTheQuantisedValues) {
    constexpr int M = 530, N = 70, K = 64, NB = K / 32, LDA = K + 5;  // past a row tile, ragged weight tiles
    std::mt19937 rng(9);
    std::vector<std::uint8_t> q8(static_cast<std::size_t>(N) * NB * 34);
    for (std::size_t b = 0; b < q8.size() / 34; ++b) {
        const std::uint16_t h = float_to_half(0.002f * static_cast<float>(1 + b % 5));
        std::memcpy(&q8[b * 34], &h, 2);
        for (int i = 0; i < 32; ++i) q8[b * 34 + 2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rng());
    }
    Matrix w;
    w.rows = N;
    w.cols = K;
    w.type = DType::Q8_0;
    w.data = q8.data();
    w.row_bytes = NB * 34;
    const std::vector<float> x = randoms(static_cast<std::size_t>(M) * LDA, 1.0f, 16), bias = randoms(N, 1.0f, 17),
                             start = randoms(static_cast<std::size_t>(M) * N, 1.0f, 18);
    std::vector<std::uint8_t> xu(static_cast<std::size_t>(M) * K);
    std::vector<float> xd(static_cast<std::size_t>(M) * NB);
    quantize_rows_u8(x.data(), LDA, M, NB, xu.data(), xd.data());
    auto want = [&](int i, int j) {
        double s = 0;
        for (int b = 0; b < NB; ++b) {
            const std::uint8_t* blk = &q8[(static_cast<std::size_t>(j) * NB + static_cast<std::size_t>(b)) * 34];
            for (int e = 0; e < 32; ++e)
                s += double{half_to_float(load_u16(blk))} * static_cast<std::int8_t>(blk[2 + e]) * xd[static_cast<std::size_t>(i * NB + b)] *
                     (xu[static_cast<std::size_t>(i * K + b * 32 + e)] - 128);
        }
        return s;
    };
    WideOptions plain, acc, tr;
    plain.int8 = acc.int8 = tr.int8 = true;
    plain.lda = acc.lda = tr.lda = LDA;
    acc.accumulate = true;
    tr.transposed = true;
    ThreadPool pool(3);
    for (auto [name, o, with_bias] : {std::tuple{"plain", plain, true}, {"accumulate", acc, true}, {"transposed", tr, false}}) {
        SCOPED_TRACE(name);
        std::vector<float> y = start;
        linear_wide(pool, x.data(), M, w, with_bias ? bias.data() : nullptr, y.data(), o);
        double worst = 0;
        for (int i = 0; i < M; ++i)
            for (int j = 0; j < N; ++j) {
                double e = want(i, j) + (with_bias ? bias[static_cast<std::size_t>(j)] : 0.0) +
                           (o.accumulate ? start[static_cast<std::size_t>(i * N + j)] : 0.0);
                const float got = o.transposed ? y[static_cast<std::size_t>(j * M + i)] : y[static_cast<std::size_t>(i * N + j)];
                worst = std::max(worst, std::fabs(e - got));
            }
        EXPECT_LT(worst, 1e-4);
    }
}

TEST(Encoder, GivesTheSameOutputForAnyThreadCount) {
    test::TinySpec spec;
    spec.n_audio_ctx = 300;
    spec.n_state = 64;
    spec.n_head = 2;
    spec.n_layer = 2;
    spec.n_mels = 8;
    spec.q8_scale = 0.02f;
    const std::vector<std::uint8_t> bytes = test::tiny_model(spec);
    const auto model = load_model_from(bytes.data(), bytes.size(), "tiny");
    std::vector<float> audio(16000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    std::vector<float> first;
    for (int threads : {1, 2, 3, 8}) {
        ThreadPool pool(threads);
        const Mel mel = log_mel(audio, model->filters, model->hp.n_mels, pool);
        const std::vector<float> enc = encode(*model, mel, 0, pool);
        if (first.empty()) first = enc;
        EXPECT_EQ(enc, first) << threads << " threads";
    }
}

TEST(Encoder, EncodesTheSameAfterGivingItsMappedWeightsBack) {
    test::TinySpec spec;
    spec.n_audio_ctx = 64;
    spec.n_state = 64;
    spec.n_head = 2;
    spec.n_mels = 8;
    const std::vector<std::uint8_t> bytes = test::tiny_model(spec);
    ambrel::test::TempDir dir;
    const std::string path = (dir.path() / "model.bin").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto model = load_model(path);
    ASSERT_LT(model->encoder_begin, model->encoder_end);
    std::vector<float> audio(8000, 0.1f);
    ThreadPool pool(2);
    const Mel mel = log_mel(audio, model->filters, model->hp.n_mels, pool);
    const std::vector<float> first = encode(*model, mel, 0, pool);  // gives the pages back at its end
    EXPECT_EQ(encode(*model, mel, 0, pool), first);
    // The mapping still reads the file's bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(model->file->data(), model->file->data() + model->file->size()),
              bytes);
}

// A workspace kept from call to call holds what the last user left there (here: all bits set, NaN as
// floats); nothing may read it before writing, and the keys and values in it serve the decoder as
// its own would.
TEST(Encoder, EncodesAndDecodesTheSameInAWorkspaceLeftDirty) {
    test::TinySpec spec;
    spec.n_audio_ctx = 96;
    spec.n_state = 64;
    spec.n_head = 2;
    spec.n_layer = 2;
    spec.n_mels = 8;
    spec.q8_scale = 0.02f;
    const std::vector<std::uint8_t> bytes = test::tiny_model(spec);
    const auto model = load_model_from(bytes.data(), bytes.size(), "tiny");
    std::vector<float> audio(16000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
    ThreadPool pool(3);
    const Mel mel = log_mel(audio, model->filters, model->hp.n_mels, pool);
    const std::vector<float> fresh = encode(*model, mel, 0, pool);
    Decoder own(*model, fresh, 1, 4, pool);
    const std::vector<float> logits = own.forward({{0, 0, model->sp.sot}, {0, 1, model->sp.no_timestamps}}, {1});

    Workspace work;
    for (int use = 0; use < 2; ++use) {
        std::memset(work.get(1 << 20), 0xff, work.size());
        const std::vector<float> enc = encode(*model, mel, 0, pool, {}, &work);
        EXPECT_EQ(enc, fresh) << "use " << use;
        std::memset(work.get(1 << 20), 0xff, work.size());
        Decoder dec(*model, enc, 1, 4, pool, true, &work);
        EXPECT_EQ(dec.forward({{0, 0, model->sp.sot}, {0, 1, model->sp.no_timestamps}}, {1}), logits) << "use " << use;
    }
}

}  // namespace
}  // namespace ambrel::whisper
