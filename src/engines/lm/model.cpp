#include "engines/lm/model.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "engines/lm/safetensors.h"
#include "engines/whisper/decoder_kernels.h"
#include "engines/whisper/fp16.h"
#include "engines/whisper/kernels.h"

namespace ambrel::lm {

namespace {

constexpr int QK = 32;
constexpr std::size_t Q8_BLOCK = 34;
constexpr int INLINE_ATTENTION = 1024;  // positions
constexpr int WIDE_MIN = 16;            // rows from which a product goes to BLAS
constexpr int WIDE_ROWS = 128;          // rows of a BLAS task
constexpr int WIDE_COLS = 64;           // weight rows of a BLAS task

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    return std::ifstream(path).good();
}

// The checkpoint's tensors: one file, or the shards an index names.
struct Checkpoint {
    std::vector<std::unique_ptr<SafeTensors>> files;
    const Tensor* find(const std::string& name) const {
        for (const auto& f : files)
            if (f->has(name)) return &f->get(name);
        return nullptr;
    }
    const Tensor& get(const std::string& name) const {
        const Tensor* t = find(name);
        if (!t) throw std::runtime_error("the checkpoint has no tensor " + name);
        return *t;
    }
};

Checkpoint open_checkpoint(const std::string& folder) {
    Checkpoint c;
    if (exists(folder + "/model.safetensors")) {
        c.files.push_back(std::make_unique<SafeTensors>(folder + "/model.safetensors"));
        return c;
    }
    const std::string index = folder + "/model.safetensors.index.json";
    if (!exists(index)) throw std::runtime_error(folder + " has no model.safetensors");
    const auto j = nlohmann::json::parse(read_text(index));
    std::vector<std::string> shards;
    for (const auto& [name, file] : j.at("weight_map").items()) {
        (void)name;
        const std::string f = file.get<std::string>();
        if (f.find('/') != std::string::npos || f.find("..") != std::string::npos)
            throw std::runtime_error(index + ": shard name " + f + " leaves the folder");
        if (std::find(shards.begin(), shards.end(), f) == shards.end()) shards.push_back(f);
    }
    for (const auto& f : shards) c.files.push_back(std::make_unique<SafeTensors>(folder + "/" + f));
    return c;
}

std::vector<float> vector_of(const Tensor& t, int n, const std::string& name) {
    if (t.elements() != n) throw std::runtime_error(name + " has the wrong size");
    std::vector<float> v(static_cast<std::size_t>(n));
    t.to_f32(0, v.size(), v.data());
    return v;
}

// Rows of one or more tensors stacked into one weight matrix, converted to `type`.
Weights stack(whisper::ThreadPool& pool, WeightType type, const std::vector<const Tensor*>& parts, int cols,
              const std::string& name) {
    Weights w;
    w.type = type;
    w.cols = cols;
    for (const Tensor* t : parts) {
        if (t->shape.size() != 2 || t->shape[1] != cols)
            throw std::runtime_error(name + " has the wrong shape");
        w.rows += static_cast<int>(t->shape[0]);
    }
    w.row_bytes = type == WeightType::F16 ? 2u * static_cast<std::size_t>(cols)
                                          : Q8_BLOCK * static_cast<std::size_t>(cols / QK);
    w.data.resize(w.row_bytes * static_cast<std::size_t>(w.rows));
    std::vector<std::pair<const Tensor*, int>> rows;  // source of every row
    for (const Tensor* t : parts)
        for (int r = 0; r < t->shape[0]; ++r) rows.emplace_back(t, r);
    const int per = 256;
    pool.run((w.rows + per - 1) / per, [&](int task) {
        std::vector<float> x(static_cast<std::size_t>(cols));
        for (int j = task * per; j < std::min(w.rows, (task + 1) * per); ++j) {
            const auto [t, r] = rows[static_cast<std::size_t>(j)];
            t->to_f32(static_cast<std::size_t>(r) * static_cast<std::size_t>(cols), x.size(), x.data());
            std::uint8_t* out = w.data.data() + static_cast<std::size_t>(j) * w.row_bytes;
            if (type == WeightType::F16) {
                for (int i = 0; i < cols; ++i) {
                    const std::uint16_t h = whisper::float_to_half(x[static_cast<std::size_t>(i)]);
                    out[2 * i] = static_cast<std::uint8_t>(h & 0xFF);
                    out[2 * i + 1] = static_cast<std::uint8_t>(h >> 8);
                }
                continue;
            }
            for (int b = 0; b < cols / QK; ++b) {
                const float* xb = x.data() + b * QK;
                float amax = 0;
                for (int i = 0; i < QK; ++i) amax = std::max(amax, std::fabs(xb[i]));
                const float d = amax / 127.0f, inv = d != 0.0f ? 1.0f / d : 0.0f;
                std::uint8_t* blk = out + static_cast<std::size_t>(b) * Q8_BLOCK;
                const std::uint16_t h = whisper::float_to_half(d);
                blk[0] = static_cast<std::uint8_t>(h & 0xFF);
                blk[1] = static_cast<std::uint8_t>(h >> 8);
                for (int i = 0; i < QK; ++i)
                    blk[2 + i] =
                        static_cast<std::uint8_t>(static_cast<std::int8_t>(std::nearbyint(xb[i] * inv)));
            }
        }
    });
    return w;
}

// Many rows at once (a prompt): tiles of the weights widened to fp32 and multiplied by BLAS, one
// tile per task; the weights stay small in memory and the product runs at BLAS speed.
void multiply_wide(whisper::ThreadPool& pool, const Weights& w, const float* x, int m, float* y) {
    const auto& k = whisper::kernels();
    const int mt = (m + WIDE_ROWS - 1) / WIDE_ROWS, nt = (w.rows + WIDE_COLS - 1) / WIDE_COLS;
    pool.run(mt * nt, [&](int task) {
        const int i0 = (task / nt) * WIDE_ROWS, i1 = std::min(m, i0 + WIDE_ROWS);
        const int j0 = (task % nt) * WIDE_COLS, j1 = std::min(w.rows, j0 + WIDE_COLS);
        const auto cols = static_cast<std::size_t>(w.cols);
        thread_local std::vector<float> tile;
        tile.resize(static_cast<std::size_t>(j1 - j0) * cols);
        for (int j = j0; j < j1; ++j) {
            float* dst = tile.data() + static_cast<std::size_t>(j - j0) * cols;
            if (w.type == WeightType::F16)
                k.f16_to_f32(w.row(j), dst, cols);
            else
                k.q8_to_f32(w.row(j), w.cols / QK, dst);
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, i1 - i0, j1 - j0, w.cols, 1.0f,
                    x + static_cast<std::size_t>(i0) * cols, w.cols, tile.data(), w.cols, 0.0f,
                    y + static_cast<std::size_t>(i0) * static_cast<std::size_t>(w.rows) + j0, w.rows);
    });
}

// y [m x w.rows] = x [m x w.cols] . w^T, split across the pool by runs of weight rows.
void multiply(whisper::ThreadPool& pool, const Weights& w, const float* x, int m, float* y) {
    if (m >= WIDE_MIN) {
        multiply_wide(pool, w, x, m, y);
        return;
    }
    const auto& dk = whisper::decoder_kernels();
    const int nb = w.cols / QK;
    std::vector<std::int8_t> xq;
    std::vector<float> xd;
    if (w.type == WeightType::Q8_0) {
        xq.resize(static_cast<std::size_t>(m) * static_cast<std::size_t>(w.cols));
        xd.resize(static_cast<std::size_t>(m) * static_cast<std::size_t>(nb));
        for (int i = 0; i < m; ++i)
            whisper::quantize_q8(x + static_cast<std::size_t>(i) * w.cols, w.cols,
                                 xq.data() + static_cast<std::size_t>(i) * w.cols,
                                 xd.data() + static_cast<std::size_t>(i) * nb);
    }
    const int per = std::max(2, ((w.rows + 3 * pool.size() - 1) / (3 * pool.size()) + 1) / 2 * 2);
    const int tasks = (w.rows + per - 1) / per;
    const auto ys = static_cast<std::size_t>(w.rows);
    pool.run(tasks, [&](int t) {
        const int j0 = t * per, j1 = std::min(w.rows, j0 + per);
        if (w.type == WeightType::Q8_0)
            dk.q8_rows(w.data.data(), w.row_bytes, j0, j1, nb, xq.data(), xd.data(), m, y, ys);
        else
            dk.f16_rows(w.data.data(), w.row_bytes, j0, j1, w.cols, x, m, y, ys);
    });
}

void rms_norm(const float* x, const std::vector<float>& w, float eps, float* out) {
    const std::size_t n = w.size();
    float ss = 0;
    for (std::size_t i = 0; i < n; ++i) ss += x[i] * x[i];
    const float r = 1.0f / std::sqrt(ss / static_cast<float>(n) + eps);
    for (std::size_t i = 0; i < n; ++i) out[i] = w[i] * (x[i] * r);
}

// Rotates the two halves of each head's vector by the position's angles.
void rope(float* v, int heads, int dh, int pos, const std::vector<float>& inv_freq) {
    const int half = dh / 2;
    for (int i = 0; i < half; ++i) {
        const float a = static_cast<float>(pos) * inv_freq[static_cast<std::size_t>(i)];
        const float c = std::cos(a), s = std::sin(a);
        for (int h = 0; h < heads; ++h) {
            float* x = v + h * dh;
            const float x0 = x[i], x1 = x[i + half];
            x[i] = x0 * c - x1 * s;
            x[i + half] = x1 * c + x0 * s;
        }
    }
}

void embed_row(const Weights& w, int id, float* out) {
    const auto& k = whisper::kernels();
    if (w.type == WeightType::F16)
        k.f16_to_f32(w.row(id), out, static_cast<std::size_t>(w.cols));
    else
        k.q8_to_f32(w.row(id), w.cols / QK, out);
}

}  // namespace

void Cache::truncate(int n) {
    n = std::max(0, n);
    if (n >= length) return;
    for (auto* side : {&k, &v})
        for (auto& layer : *side)
            layer.resize(layer.size() / static_cast<std::size_t>(length) * static_cast<std::size_t>(n));
    length = n;
    tokens.resize(static_cast<std::size_t>(n));
}

std::unique_ptr<Model> Model::load(const std::string& folder, WeightType type, int threads) {
    std::unique_ptr<Model> m(new Model());
    m->type_ = type;
    m->config_ = parse_config(read_text(folder + "/config.json"));
    m->tokenizer_ = Tokenizer::from_json(read_text(folder + "/tokenizer.json"));
    m->pool_ = std::make_unique<whisper::ThreadPool>(std::max(1, threads));
    const Config& c = m->config_;
    if (exists(folder + "/generation_config.json")) {
        const auto g = nlohmann::json::parse(read_text(folder + "/generation_config.json"), nullptr, false);
        if (g.is_object() && g.contains("eos_token_id")) {
            const auto& e = g["eos_token_id"];
            std::vector<int> ids;
            if (e.is_number_integer()) ids.push_back(e.get<int>());
            if (e.is_array())
                for (const auto& v : e)
                    if (v.is_number_integer()) ids.push_back(v.get<int>());
            for (int id : ids)
                if (std::find(m->config_.eos_ids.begin(), m->config_.eos_ids.end(), id) ==
                    m->config_.eos_ids.end())
                    m->config_.eos_ids.push_back(id);
        }
    }
    const Checkpoint ck = open_checkpoint(folder);
    auto& pool = *m->pool_;
    const int qd = c.heads * c.head_dim, kvd = c.kv_heads * c.head_dim;
    for (int i = 0; i < c.layers; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        Layer l;
        l.attn_norm = vector_of(ck.get(p + "input_layernorm.weight"), c.hidden, p + "input_layernorm");
        l.mlp_norm = vector_of(ck.get(p + "post_attention_layernorm.weight"), c.hidden,
                               p + "post_attention_layernorm");
        const Tensor &q = ck.get(p + "self_attn.q_proj.weight"), &k = ck.get(p + "self_attn.k_proj.weight"),
                     &v = ck.get(p + "self_attn.v_proj.weight");
        if (q.shape.empty() || q.shape[0] != qd || k.shape.empty() || k.shape[0] != kvd || v.shape.empty() ||
            v.shape[0] != kvd)
            throw std::runtime_error(p + "self_attn has the wrong shape");
        l.qkv = stack(pool, type, {&q, &k, &v}, c.hidden, p + "self_attn.qkv");
        if (c.qkv_bias) {
            for (const char* b : {"q_proj.bias", "k_proj.bias", "v_proj.bias"}) {
                const Tensor& t = ck.get(p + "self_attn." + b);
                const auto part = vector_of(t, static_cast<int>(t.elements()), p + b);
                l.qkv_bias.insert(l.qkv_bias.end(), part.begin(), part.end());
            }
            if (static_cast<int>(l.qkv_bias.size()) != qd + 2 * kvd)
                throw std::runtime_error(p + " biases wrong");
        }
        l.o = stack(pool, type, {&ck.get(p + "self_attn.o_proj.weight")}, qd, p + "self_attn.o_proj");
        if (l.o.rows != c.hidden) throw std::runtime_error(p + "o_proj has the wrong shape");
        const Tensor &g = ck.get(p + "mlp.gate_proj.weight"), &u = ck.get(p + "mlp.up_proj.weight");
        if (g.shape.empty() || g.shape[0] != c.intermediate || u.shape.empty() ||
            u.shape[0] != c.intermediate)
            throw std::runtime_error(p + "mlp has the wrong shape");
        l.gate_up = stack(pool, type, {&g, &u}, c.hidden, p + "mlp.gate_up");
        l.down =
            stack(pool, type, {&ck.get(p + "mlp.down_proj.weight")}, c.intermediate, p + "mlp.down_proj");
        if (l.down.rows != c.hidden) throw std::runtime_error(p + "down_proj has the wrong shape");
        m->layers_.push_back(std::move(l));
    }
    m->norm_ = vector_of(ck.get("model.norm.weight"), c.hidden, "model.norm");
    m->embed_ = stack(pool, type, {&ck.get("model.embed_tokens.weight")}, c.hidden, "model.embed_tokens");
    if (m->embed_.rows != c.vocab) throw std::runtime_error("model.embed_tokens has the wrong shape");
    const Tensor* head = ck.find("lm_head.weight");
    if (!c.tied_embeddings) {
        if (!head) throw std::runtime_error("the checkpoint has no tensor lm_head.weight");
        m->head_ = stack(pool, type, {head}, c.hidden, "lm_head");
    }
    const int half = c.head_dim / 2;
    for (int i = 0; i < half; ++i)
        m->inv_freq_.push_back(
            1.0f / std::pow(c.rope_theta, static_cast<float>(2 * i) / static_cast<float>(c.head_dim)));
    return m;
}

std::size_t Model::weight_bytes() const {
    std::size_t n = embed_.data.size() + head_.data.size();
    for (const auto& l : layers_)
        n += l.qkv.data.size() + l.o.data.size() + l.gate_up.data.size() + l.down.data.size();
    return n;
}

void Model::attention(const Layer& l, Cache& cache, int layer, int m, const float* qkv, float* out) {
    (void)l;
    const Config& c = config_;
    const int dh = c.head_dim, qd = c.heads * dh, kvd = c.kv_heads * dh, row = qd + 2 * kvd;
    const int group = c.heads / c.kv_heads;
    const int pos0 = cache.length;
    auto& K = cache.k[static_cast<std::size_t>(layer)];
    auto& V = cache.v[static_cast<std::size_t>(layer)];
    K.resize(static_cast<std::size_t>(pos0 + m) * kvd);
    V.resize(static_cast<std::size_t>(pos0 + m) * kvd);
    for (int i = 0; i < m; ++i) {
        const float* r = qkv + static_cast<std::size_t>(i) * row;
        std::copy(r + qd, r + qd + kvd, K.begin() + static_cast<std::ptrdiff_t>(pos0 + i) * kvd);
        std::copy(r + qd + kvd, r + qd + 2 * kvd, V.begin() + static_cast<std::ptrdiff_t>(pos0 + i) * kvd);
    }
    const float scale = 1.0f / std::sqrt(static_cast<float>(dh));
    const auto& kern = whisper::kernels();
    const auto one = [&](int task) {
        const int i = task / c.heads, h = task % c.heads, kvh = h / group;
        const int n = pos0 + i + 1;  // causal: this position and the ones before
        thread_local std::vector<float> p;
        p.resize(static_cast<std::size_t>(n));
        const float* q = qkv + static_cast<std::size_t>(i) * row + h * dh;
        float top = -INFINITY;
        for (int t = 0; t < n; ++t) {
            p[static_cast<std::size_t>(t)] =
                kern.dot_f32(q, K.data() + static_cast<std::size_t>(t) * kvd + kvh * dh, dh) * scale;
            top = std::max(top, p[static_cast<std::size_t>(t)]);
        }
        const float sum = kern.exp_shifted(p.data(), n, top);
        float* o = out + static_cast<std::size_t>(i) * qd + h * dh;
        std::fill(o, o + dh, 0.0f);
        for (int t = 0; t < n; ++t) {
            const float w = p[static_cast<std::size_t>(t)] / sum;
            const float* vr = V.data() + static_cast<std::size_t>(t) * kvd + kvh * dh;
            for (int d = 0; d < dh; ++d) o[d] += w * vr[d];
        }
    };
    if (m >= WIDE_MIN) {  // a prompt: each head's scores and mix as two BLAS products
        const int n = pos0 + m;
        pool_->run(c.heads, [&](int h) {
            const int kvh = h / group;
            thread_local std::vector<float> sc;
            sc.resize(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, dh, scale, qkv + h * dh, row,
                        K.data() + kvh * dh, kvd, 0.0f, sc.data(), n);
            for (int i = 0; i < m; ++i) {
                float* r = sc.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(n);
                const int seen = pos0 + i + 1;  // causal: this position and the ones before
                float top = -INFINITY;
                for (int t = 0; t < seen; ++t) top = std::max(top, r[t]);
                const float inv = 1.0f / kern.exp_shifted(r, seen, top);
                for (int t = 0; t < seen; ++t) r[t] *= inv;
                std::fill(r + seen, r + n, 0.0f);
            }
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, dh, n, 1.0f, sc.data(), n,
                        V.data() + kvh * dh, kvd, 0.0f, out + h * dh, qd);
        });
        return;
    }
    // One new token over a short context is less work than waking the pool for it.
    if (m == 1 && pos0 < INLINE_ATTENTION) {
        for (int h = 0; h < c.heads; ++h) one(h);
    } else {
        pool_->run(m * c.heads, one);
    }
}

std::vector<float> Model::forward(Cache& cache, const std::vector<int>& tokens) {
    const Config& c = config_;
    const int m = static_cast<int>(tokens.size());
    if (m == 0) throw std::runtime_error("nothing to feed");
    if (cache.length + m > c.max_positions)
        throw std::runtime_error("the text is longer than the model's context");
    for (int t : tokens)
        if (t < 0 || t >= c.vocab) throw std::runtime_error("token out of range");
    if (cache.k.size() != layers_.size()) {
        cache.k.assign(layers_.size(), {});
        cache.v.assign(layers_.size(), {});
    }
    const int H = c.hidden, dh = c.head_dim, qd = c.heads * dh, kvd = c.kv_heads * dh, row = qd + 2 * kvd;
    const auto sz = [](int a, int b) { return static_cast<std::size_t>(a) * static_cast<std::size_t>(b); };
    std::vector<float> x(sz(m, H)), h(sz(m, H)), qkv(sz(m, row)), att(sz(m, qd)), o(sz(m, H)),
        gu(sz(m, 2 * c.intermediate)), act(sz(m, c.intermediate));
    for (int i = 0; i < m; ++i) embed_row(embed_, tokens[static_cast<std::size_t>(i)], x.data() + sz(i, H));
    for (std::size_t li = 0; li < layers_.size(); ++li) {
        const Layer& l = layers_[li];
        for (int i = 0; i < m; ++i)
            rms_norm(x.data() + sz(i, H), l.attn_norm, c.rms_eps, h.data() + sz(i, H));
        multiply(*pool_, l.qkv, h.data(), m, qkv.data());
        for (int i = 0; i < m; ++i) {
            float* r = qkv.data() + sz(i, row);
            if (!l.qkv_bias.empty())
                for (int j = 0; j < row; ++j) r[j] += l.qkv_bias[static_cast<std::size_t>(j)];
            rope(r, c.heads, dh, cache.length + i, inv_freq_);
            rope(r + qd, c.kv_heads, dh, cache.length + i, inv_freq_);
        }
        attention(l, cache, static_cast<int>(li), m, qkv.data(), att.data());
        multiply(*pool_, l.o, att.data(), m, o.data());
        for (std::size_t j = 0; j < x.size(); ++j) x[j] += o[j];
        for (int i = 0; i < m; ++i) rms_norm(x.data() + sz(i, H), l.mlp_norm, c.rms_eps, h.data() + sz(i, H));
        multiply(*pool_, l.gate_up, h.data(), m, gu.data());
        const int I = c.intermediate;
        for (int i = 0; i < m; ++i) {
            const float* g = gu.data() + sz(i, 2 * I);
            float* a = act.data() + sz(i, I);
            for (int j = 0; j < I; ++j) a[j] = g[j] / (1.0f + std::exp(-g[j])) * g[I + j];
        }
        multiply(*pool_, l.down, act.data(), m, o.data());
        for (std::size_t j = 0; j < x.size(); ++j) x[j] += o[j];
    }
    cache.length += m;
    cache.tokens.insert(cache.tokens.end(), tokens.begin(), tokens.end());
    std::vector<float> last(static_cast<std::size_t>(H));
    rms_norm(x.data() + sz(m - 1, H), norm_, c.rms_eps, last.data());
    std::vector<float> logits(static_cast<std::size_t>(c.vocab));
    multiply(*pool_, head_.data.empty() ? embed_ : head_, last.data(), 1, logits.data());
    return logits;
}

}  // namespace ambrel::lm
