#include "engines/whisper/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engines/whisper/encoder.h"
#include "engines/whisper/kernels.h"
#include "engines/whisper/ops.h"

namespace ambrel::whisper {

Decoder::Decoder(const Model& model, const std::vector<float>& audio, int slots, int capacity, ThreadPool& pool)
    : m_(model), pool_(pool), slots_(slots), capacity_(std::min(capacity, model.hp.n_text_ctx)) {
    const int n = m_.hp.n_text_state, ctx = m_.hp.n_audio_ctx;
    const std::size_t per = static_cast<std::size_t>(ctx) * n;
    if (audio.size() != per) throw std::invalid_argument("encoder output does not match the model");
    cross_k_.resize(2 * per * m_.dec.size());
    cross_v_.resize(2 * per * m_.dec.size());
    std::vector<float> tmp(per);
    const Kernels& kern = kernels();
    for (std::size_t l = 0; l < m_.dec.size(); ++l) {
        linear_wide(pool_, audio.data(), ctx, m_.dec[l].cross.k, nullptr, tmp.data());
        kern.f32_to_f16(tmp.data(), cross_k_.data() + 2 * l * per, per);
        linear_wide(pool_, audio.data(), ctx, m_.dec[l].cross.v, m_.dec[l].cross.vb.data(), tmp.data());
        kern.f32_to_f16(tmp.data(), cross_v_.data() + 2 * l * per, per);
    }
    self_.resize(static_cast<std::size_t>(slots_) * m_.dec.size() * 2 * capacity_ * n * 2);
}

std::uint8_t* Decoder::cache(int slot, int layer, bool value) {
    const std::size_t n = static_cast<std::size_t>(m_.hp.n_text_state);
    const std::size_t block = static_cast<std::size_t>(capacity_) * n * 2;
    return self_.data() + ((static_cast<std::size_t>(slot) * m_.dec.size() + static_cast<std::size_t>(layer)) * 2 + (value ? 1 : 0)) * block;
}

void Decoder::copy_slot(int from, int to, int length) {
    if (from == to) return;
    const std::size_t bytes = static_cast<std::size_t>(length) * m_.hp.n_text_state * 2;
    for (int l = 0; l < static_cast<int>(m_.dec.size()); ++l)
        for (bool value : {false, true}) std::memcpy(cache(to, l, value), cache(from, l, value), bytes);
}

std::vector<float> Decoder::forward(const std::vector<Row>& rows, const std::vector<int>& logit_rows) {
    const int n = m_.hp.n_text_state, heads = m_.hp.n_text_head, dh = n / heads, ctx = m_.hp.n_audio_ctx;
    const int r = static_cast<int>(rows.size());
    const float scale = 1.0f / std::sqrt(static_cast<float>(dh));
    for (const Row& row : rows)
        if (row.slot < 0 || row.slot >= slots_ || row.pos < 0 || row.pos >= capacity_ || row.token < 0 ||
            row.token >= m_.hp.n_vocab)
            throw std::invalid_argument("decoder row out of range");

    const std::size_t sz = static_cast<std::size_t>(r) * n;
    std::vector<float> x(sz), h(sz), q(sz), k(sz), v(sz), a(sz), mlp(sz * 4);
    for (int i = 0; i < r; ++i) {
        widen_rows(m_.tok_emb, rows[static_cast<std::size_t>(i)].token, rows[static_cast<std::size_t>(i)].token + 1,
                   x.data() + static_cast<std::size_t>(i) * n);
        const float* p = m_.dec_pos.data() + static_cast<std::size_t>(rows[static_cast<std::size_t>(i)].pos) * n;
        for (int j = 0; j < n; ++j) x[static_cast<std::size_t>(i) * n + j] += p[j];
    }
    const Kernels& kern = kernels();
    for (int li = 0; li < static_cast<int>(m_.dec.size()); ++li) {
        const Layer& l = m_.dec[static_cast<std::size_t>(li)];
        layer_norm(x.data(), r, n, l.attn_ln, h.data());
        linear_narrow(pool_, h.data(), r, l.attn.q, l.attn.qb.data(), q.data());
        linear_narrow(pool_, h.data(), r, l.attn.k, nullptr, k.data());
        linear_narrow(pool_, h.data(), r, l.attn.v, l.attn.vb.data(), v.data());
        for (int i = 0; i < r; ++i) {
            const Row& row = rows[static_cast<std::size_t>(i)];
            const std::size_t at = 2 * static_cast<std::size_t>(row.pos) * n;
            kern.f32_to_f16(k.data() + static_cast<std::size_t>(i) * n, cache(row.slot, li, false) + at, static_cast<std::size_t>(n));
            kern.f32_to_f16(v.data() + static_cast<std::size_t>(i) * n, cache(row.slot, li, true) + at, static_cast<std::size_t>(n));
        }
        pool_.run(r * heads, [&](int task) {
            const int i = task / heads, hd = task % heads;
            const Row& row = rows[static_cast<std::size_t>(i)];
            const std::uint8_t* kc = cache(row.slot, li, false);
            const std::uint8_t* vc = cache(row.slot, li, true);
            const float* qi = q.data() + static_cast<std::size_t>(i) * n + hd * dh;
            thread_local std::vector<float> s;
            const int len = row.pos + 1;
            s.resize(static_cast<std::size_t>(len));
            const std::size_t stride = 2 * static_cast<std::size_t>(n);
            kern.dots_f16(kc + 2 * hd * dh, stride, len, qi, dh, scale, s.data());
            softmax(s.data(), len);
            kern.mix_f16(s.data(), len, vc + 2 * hd * dh, stride, dh, a.data() + static_cast<std::size_t>(i) * n + hd * dh);
        });
        linear_narrow(pool_, a.data(), r, l.attn.o, l.attn.ob.data(), h.data());
        for (std::size_t i = 0; i < sz; ++i) x[i] += h[i];

        layer_norm(x.data(), r, n, l.cross_ln, h.data());
        linear_narrow(pool_, h.data(), r, l.cross.q, l.cross.qb.data(), q.data());
        const std::size_t per = static_cast<std::size_t>(ctx) * n;
        {
            const std::uint8_t* ck = cross_k_.data() + 2 * static_cast<std::size_t>(li) * per;
            const std::uint8_t* cv = cross_v_.data() + 2 * static_cast<std::size_t>(li) * per;
            const std::size_t stride = 2 * static_cast<std::size_t>(n);
            // One task per head: its keys and values are read once for all rows.
            pool_.run(heads, [&](int hd) {
                thread_local std::vector<float> s;
                s.resize(static_cast<std::size_t>(ctx));
                for (int i = 0; i < r; ++i) {
                    kern.dots_f16(ck + 2 * hd * dh, stride, ctx, q.data() + static_cast<std::size_t>(i) * n + hd * dh, dh, scale, s.data());
                    softmax(s.data(), ctx);
                    kern.mix_f16(s.data(), ctx, cv + 2 * hd * dh, stride, dh, a.data() + static_cast<std::size_t>(i) * n + hd * dh);
                }
            });
        }
        linear_narrow(pool_, a.data(), r, l.cross.o, l.cross.ob.data(), h.data());
        for (std::size_t i = 0; i < sz; ++i) x[i] += h[i];

        layer_norm(x.data(), r, n, l.mlp_ln, h.data());
        linear_narrow(pool_, h.data(), r, l.fc1, l.fc1b.data(), mlp.data());
        gelu(mlp.data(), mlp.size());
        linear_narrow(pool_, mlp.data(), r, l.fc2, l.fc2b.data(), h.data());
        for (std::size_t i = 0; i < sz; ++i) x[i] += h[i];
    }
    const int nl = static_cast<int>(logit_rows.size());
    std::vector<float> last(static_cast<std::size_t>(nl) * n);
    for (int i = 0; i < nl; ++i) {
        int src = logit_rows[static_cast<std::size_t>(i)];
        if (src < 0 || src >= r) throw std::invalid_argument("logit row out of range");
        std::memcpy(last.data() + static_cast<std::size_t>(i) * n, x.data() + static_cast<std::size_t>(src) * n, n * sizeof(float));
    }
    std::vector<float> normed(last.size());
    layer_norm(last.data(), nl, n, m_.dec_ln, normed.data());
    std::vector<float> logits(static_cast<std::size_t>(nl) * m_.hp.n_vocab);
    linear_narrow(pool_, normed.data(), nl, m_.tok_emb, nullptr, logits.data());
    return logits;
}

}  // namespace ambrel::whisper
