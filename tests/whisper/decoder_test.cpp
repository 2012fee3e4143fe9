// The decoder's batch: row kernels against the portable ones, a row's logits the same in any batch,
// forked caches, and the fallback's temperatures decoded together against each alone.
#include "engines/whisper/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <tuple>

#include "engines/whisper/decoder_kernels.h"
#include "engines/whisper/decoding.h"
#include "engines/whisper/fp16.h"
#include "engines/whisper/kernels.h"
#include "engines/whisper/whisper.h"
#include "whisper/tiny_model.h"

namespace ambrel::whisper {
namespace {

std::vector<std::uint8_t> halves(const std::vector<float>& v) {
    std::vector<std::uint8_t> h(2 * v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::uint16_t x = float_to_half(v[i]);
        std::memcpy(&h[2 * i], &x, 2);
    }
    return h;
}

// The VNNI rows sum each block's integer products in one instruction and the floats as the AVX2 form
// does: the same bits, on rows in and past the groups of four and weight rows in and past pairs. The
// attention's scores and mixes (a beam's rows in one pass over the values) give the AVX2 bits too.
TEST(DecoderKernels, TheVnniRowsGiveTheAvx2Bits) {
    if (const char* why = kernel_set_missing("avx512-vnni")) GTEST_SKIP() << "avx512-vnni skipped: " << why;
    const DecoderKernels* vnni = nullptr;
    for (int s = 0; s < decoder_kernel_set_count(); ++s)
        if (std::string(decoder_kernel_set(s).name) == "avx512-vnni") vnni = &decoder_kernel_set(s);
    ASSERT_NE(vnni, nullptr);
    std::mt19937 rng(31);
    std::normal_distribution<float> nd(0.0f, 1.0f);
    for (auto [m, n, nb] : {std::tuple{1, 1, 1}, {3, 5, 2}, {4, 8, 24}, {5, 7, 96}, {9, 3, 7}}) {
        std::vector<std::uint8_t> q8(static_cast<std::size_t>(n * nb) * 34);
        for (std::size_t b = 0; b < q8.size() / 34; ++b) {
            const std::uint16_t h = float_to_half(0.003f * static_cast<float>(1 + b % 4));
            std::memcpy(&q8[b * 34], &h, 2);
            for (int i = 0; i < 32; ++i) q8[b * 34 + 2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rng());
        }
        std::vector<float> x(static_cast<std::size_t>(m * nb) * 32);
        for (float& f : x) f = nd(rng) * 2;
        std::vector<std::int8_t> xq(x.size());
        std::vector<float> xd(x.size() / 32);
        quantize_q8(x.data(), static_cast<int>(x.size()), xq.data(), xd.data());
        std::vector<float> want(static_cast<std::size_t>(m * n), -1), got(want);
        avx2::DECODER_KERNELS.q8_rows(q8.data(), static_cast<std::size_t>(nb) * 34, 0, n, nb, xq.data(), xd.data(), m, want.data(),
                                      static_cast<std::size_t>(n));
        vnni->q8_rows(q8.data(), static_cast<std::size_t>(nb) * 34, 0, n, nb, xq.data(), xd.data(), m, got.data(), static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i])) << m << "x" << n << "x" << nb << " at " << i;

        constexpr int DH = 64, TK = 37;  // eight keys at a time and a rest
        std::vector<float> keys(static_cast<std::size_t>(DH) * TK), q(static_cast<std::size_t>(m) * DH);
        for (auto* v : {&keys, &q})
            for (float& f : *v) f = nd(rng);
        const std::vector<std::uint8_t> kh = halves(keys);
        std::vector<float> s_want(static_cast<std::size_t>(m) * TK), s_got(s_want);
        avx2::DECODER_KERNELS.scores(kh.data(), TK, TK, DH, q.data(), DH, m, 0.125f, s_want.data(), TK);
        vnni->scores(kh.data(), TK, TK, DH, q.data(), DH, m, 0.125f, s_got.data(), TK);
        for (std::size_t i = 0; i < s_got.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(s_got[i]), std::bit_cast<std::uint32_t>(s_want[i])) << "scores, " << m << " rows, at " << i;
        std::vector<float> m_want(static_cast<std::size_t>(m) * DH, 0.5f), m_got(m_want);
        avx2::DECODER_KERNELS.mix(s_want.data(), TK, m, TK, kh.data(), 2 * DH, DH, true, m_want.data(), DH);
        vnni->mix(s_want.data(), TK, m, TK, kh.data(), 2 * DH, DH, true, m_got.data(), DH);
        for (std::size_t i = 0; i < m_got.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(m_got[i]), std::bit_cast<std::uint32_t>(m_want[i])) << "mix, " << m << " rows, at " << i;
    }
}

TEST(DecoderKernels, EverySetAgreesWithThePortableOne) {
    std::mt19937 rng(5);
    std::normal_distribution<float> nd(0.0f, 1.0f);
    const DecoderKernels& p = portable::DECODER_KERNELS;
    constexpr int K = 96, NB = K / 32, N = 7, TK = 37;
    std::vector<std::uint8_t> q8(static_cast<std::size_t>(N) * NB * 34);
    for (std::size_t b = 0; b < q8.size() / 34; ++b) {
        std::uint16_t h = float_to_half(0.01f * (1 + static_cast<float>(b % 3)));
        std::memcpy(&q8[b * 34], &h, 2);
        for (int i = 0; i < 32; ++i)
            q8[b * 34 + 2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rng());  // -128 included
    }
    std::vector<float> wf(static_cast<std::size_t>(N) * K), x(9 * K), keys(static_cast<std::size_t>(64) * TK),
        vals(keys.size());
    for (auto* v : {&wf, &x, &keys, &vals})
        for (float& f : *v) f = nd(rng);
    const std::vector<std::uint8_t> f16 = halves(wf), kt = halves(keys), vh = halves(vals);
    std::vector<std::int8_t> xq(x.size());
    std::vector<float> xd(x.size() / 32);
    for (int i = 0; i < 9; ++i) quantize_q8(x.data() + i * K, K, xq.data() + i * K, xd.data() + i * NB);
    auto near = [](const std::vector<float>& a, const std::vector<float>& b, float tol) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::fabs(a[i] - b[i]) > tol * (1 + std::fabs(b[i]))) return false;
        return true;
    };
    for (int s = 0; s < decoder_kernel_set_count(); ++s) {
        const DecoderKernels& k = decoder_kernel_set(s);
        SCOPED_TRACE(k.name);
        for (int m : {1, 3, 4, 5, 9}) {
            SCOPED_TRACE(m);
            for (auto [j0, j1] : {std::pair{0, N}, std::pair{1, 4}, std::pair{2, 3}}) {
                std::vector<float> want(static_cast<std::size_t>(m) * N, -1), got(want);
                p.q8_rows(q8.data(), NB * 34, j0, j1, NB, xq.data(), xd.data(), m, want.data(), N);
                k.q8_rows(q8.data(), NB * 34, j0, j1, NB, xq.data(), xd.data(), m, got.data(), N);
                EXPECT_TRUE(near(got, want, 1e-4f)) << "q8 rows " << j0 << ".." << j1;
                p.f16_rows(f16.data(), 2 * K, j0, j1, K, x.data(), m, want.data(), N);
                k.f16_rows(f16.data(), 2 * K, j0, j1, K, x.data(), m, got.data(), N);
                EXPECT_TRUE(near(got, want, 1e-4f)) << "f16 rows " << j0 << ".." << j1;
            }
            for (int dh : {32, 64}) {
                for (int tk : {5, 16, TK}) {
                    // Keys transposed [dh x TK]; queries and weights `K` apart; out rows `TK` apart.
                    std::vector<float> want(static_cast<std::size_t>(m) * TK), got(want);
                    p.scores(kt.data(), TK, tk, dh, x.data(), K, m, 0.125f, want.data(), TK);
                    k.scores(kt.data(), TK, tk, dh, x.data(), K, m, 0.125f, got.data(), TK);
                    for (int i = 0; i < m; ++i)
                        for (int t = tk; t < TK; ++t)
                            want[static_cast<std::size_t>(i * TK + t)] =
                                got[static_cast<std::size_t>(i * TK + t)];
                    EXPECT_TRUE(near(got, want, 1e-4f)) << "scores dh " << dh << " tk " << tk;
                    for (bool acc : {false, true}) {
                        std::vector<float> mw(static_cast<std::size_t>(m) * K, 0.5f), mg(mw);
                        p.mix(x.data(), K, m, tk, vh.data(), 2 * 64, dh, acc, mw.data(), K);
                        k.mix(x.data(), K, m, tk, vh.data(), 2 * 64, dh, acc, mg.data(), K);
                        EXPECT_TRUE(near(mg, mw, 1e-4f))
                            << "mix dh " << dh << " tk " << tk << " accumulate " << acc;
                    }
                }
            }
        }
    }
}

// A small model with a text context long enough to cross several cache blocks.
struct Small {
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<const Model> model;
    std::vector<float> audio;  // an encoder output
    explicit Small(int matrix_type, int audio_ctx = 12) {
        test::TinySpec spec;
        spec.n_state = 64;
        spec.n_head = 2;
        spec.n_layer = 2;
        spec.n_audio_ctx = audio_ctx;
        spec.n_text_ctx = 64;
        spec.matrix_type = matrix_type;
        bytes = test::tiny_model(spec);
        model = load_model_from(bytes.data(), bytes.size(), "small");
        std::mt19937 rng(2);
        std::normal_distribution<float> nd(0.0f, 1.0f);
        audio.resize(static_cast<std::size_t>(audio_ctx) * 64);
        for (float& v : audio) v = nd(rng);
    }
};

TEST(Decoder, ARowGivesTheSameLogitsInAnyBatchAndAfterAnyFork) {
    for (int type : {8, 1}) {
        SCOPED_TRACE(type);
        const Small s(type);
        const Model& m = *s.model;
        ThreadPool pool(3);
        constexpr int PREFIX = 20;  // past the first block
        std::vector<Decoder::Row> prefix;
        for (int p = 0; p < PREFIX; ++p) prefix.push_back({0, p, 300 + 11 * p});

        // Alone: each continuation decoded from scratch in a slot of its own.
        std::vector<std::vector<float>> alone;
        for (int b = 0; b < 4; ++b) {
            Decoder d(m, s.audio, 1, 64, pool);
            std::vector<Decoder::Row> rows = prefix;
            rows.push_back({0, PREFIX, 1000 + b});
            rows.push_back({0, PREFIX + 1, 2000 + b});
            alone.push_back(d.forward(rows, {PREFIX + 1}));
        }
        // Together: the prefix once, forked into four slots, two steps of four rows each.
        Decoder d(m, s.audio, 4, 64, pool);
        d.forward(prefix, {PREFIX - 1});
        const std::size_t one_prefix = d.cache_bytes();
        for (int b = 1; b < 4; ++b) d.copy_slot(0, b, PREFIX);
        EXPECT_EQ(d.cache_bytes(), one_prefix) << "a fork shares its parent's blocks";
        std::vector<Decoder::Row> step1, step2;
        for (int b = 0; b < 4; ++b) {
            step1.push_back({b, PREFIX, 1000 + b});
            step2.push_back({b, PREFIX + 1, 2000 + b});
        }
        d.forward(step1, {});
        const std::vector<float> together = d.forward(step2, {0, 1, 2, 3});
        const std::size_t nv = static_cast<std::size_t>(m.hp.n_vocab);
        for (std::size_t b = 0; b < 4; ++b)
            EXPECT_TRUE(std::equal(alone[b].begin(), alone[b].end(),
                                   together.begin() + static_cast<std::ptrdiff_t>(b * nv)))
                << "slot " << b;

        // The same with the prefix shared by every slot, each slot's own positions in blocks of their own.
        Decoder shared(m, s.audio, 4, 64, pool);
        shared.forward(prefix, {PREFIX - 1});
        shared.share_prefix(PREFIX);
        shared.forward(step1, {});
        EXPECT_EQ(shared.forward(step2, {0, 1, 2, 3}), together);
        EXPECT_THROW(shared.forward({{0, PREFIX - 1, 5}}, {0}), std::invalid_argument) << "inside the prefix";

        // A fork taken from a slot that went on: slot 3 takes slot 1's first PREFIX + 1 positions and
        // continues as slot 0 did, while slot 1 writes on past them.
        d.copy_slot(1, 3, PREFIX + 1);
        const std::vector<float> after = d.forward({{3, PREFIX + 1, 2000}, {1, PREFIX + 2, 7}}, {0});
        Decoder fresh(m, s.audio, 1, 64, pool);
        std::vector<Decoder::Row> rows = prefix;
        rows.push_back({0, PREFIX, 1001});
        rows.push_back({0, PREFIX + 1, 2000});
        const std::vector<float> want = fresh.forward(rows, {PREFIX + 1});
        EXPECT_TRUE(std::equal(want.begin(), want.end(), after.begin()));
        EXPECT_THROW(d.forward({{4, 0, 1}}, {0}), std::invalid_argument);
        EXPECT_THROW(d.copy_slot(0, 4, 1), std::invalid_argument);
    }
}

// The int8 cross-attention of a q8_0 model against its fp16 form, on contexts inside one key tile,
// across partial tiles and blocks of 32, and of whole tiles: its error against what the audio itself
// changes in the logits. A random model's sharp attention makes some contexts far more sensitive to
// the scores' rounding than others (up to about 0.3 here), so the bound is on the median and a wrong
// layout, which moves the logits as much as other audio does, fails the loose bound on each.
TEST(Decoder, Int8CrossAttentionIsCloseToTheFp16One) {
    std::vector<double> errors;
    for (int ctx : {12, 16, 20, 31, 33, 37, 40, 64}) {
        SCOPED_TRACE(ctx);
        const Small s(8, ctx);
        ThreadPool pool(3);
        std::vector<float> other = s.audio;
        std::mt19937 rng(5);
        std::normal_distribution<float> nd(0.0f, 1.0f);
        for (float& v : other) v = nd(rng);
        auto run = [&](const std::vector<float>& audio, bool int8) {
            Decoder d(*s.model, audio, 2, 64, pool, true, nullptr, int8);
            std::vector<Decoder::Row> rows;
            for (int p = 0; p < 6; ++p) rows.push_back({0, p, 300 + 7 * p});
            d.forward(rows, {});
            return d.forward({{0, 6, 1000}, {1, 0, 50}}, {0, 1});  // a beam of two rows
        };
        const std::vector<float> want = run(s.audio, false), got = run(s.audio, true), moved = run(other, false);
        double err = 0, audio_effect = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            err += (got[i] - want[i]) * (got[i] - want[i]);
            audio_effect += (moved[i] - want[i]) * (moved[i] - want[i]);
        }
        errors.push_back(std::sqrt(err / audio_effect));
        EXPECT_LT(errors.back(), 0.4);
    }
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(errors[errors.size() / 2], 0.05) << "median";
}

TEST(Decoder, TemperaturesDecodedTogetherMatchEachAlone) {
    const Small s(8);
    const Model& m = *s.model;
    Engine engine(s.model, 2);
    const std::vector<int> prompt = engine.tokenizer().encode(" Ambrel, Tevrin");
    std::vector<DecodeOptions> hot;
    for (float t : {0.2f, 0.4f, 0.6f, 0.8f, 1.0f}) {
        DecodeOptions d;
        d.max_tokens = 20;
        d.temperature = t;
        d.seed = 9;
        hot.push_back(d);
    }
    std::vector<DecodeResult> alone;
    for (const DecodeOptions& d : hot)
        alone.push_back(decode_window(m, engine.tokenizer(), s.audio, prompt, d, engine.pool()));
    WindowDecoder together(m, engine.tokenizer(), s.audio, prompt, BEST_OF * 5, 20, engine.pool());
    // The first one taken is the result, whichever it is; none taken gives the last.
    for (std::size_t k = 0; k <= hot.size(); ++k) {
        SCOPED_TRACE(k);
        int asked = 0;
        const DecodeResult got = together.decode_first(hot, [&](const DecodeResult& r) {
            ++asked;
            return k < hot.size() && r.temperature == hot[k].temperature;
        });
        const DecodeResult& want = alone[std::min(k, hot.size() - 1)];
        EXPECT_EQ(got.tokens, want.tokens);
        EXPECT_EQ(got.sum_logprob, want.sum_logprob);
        EXPECT_EQ(got.temperature, want.temperature);
        EXPECT_EQ(asked, static_cast<int>(std::min(k + 1, hot.size() - 1)))
            << "each result judged once, the last never";
    }
    hot[0].temperature = 0.0f;
    EXPECT_THROW(together.decode_first(hot, [](const DecodeResult&) { return true; }), std::invalid_argument);
}

}  // namespace
}  // namespace ambrel::whisper
