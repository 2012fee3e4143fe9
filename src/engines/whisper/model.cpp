#include "engines/whisper/model.h"

#include <cstring>

#include "engines/whisper/checkpoint.h"
#include "engines/whisper/fp16.h"

namespace ambrel::whisper {

namespace {

constexpr int N_TIMESTAMPS = 1501;      // <|0.00|> .. <|30.00|>
constexpr int ENGLISH_VOCAB = 51864;    // English-only models
constexpr int N_TEXT_TOKENS_EN = 50256; // ids below the end-of-text token
constexpr int N_FFT_BINS = 201;         // a 400-point transform

std::string shape_text(const TensorView& t) {
    std::string s = "[";
    for (std::size_t i = 0; i < t.dims.size(); ++i) s += (i ? ", " : "") + std::to_string(t.dims[i]);
    return s + "]";
}

class Builder {
public:
    Builder(const GgmlFile& f, const std::string& what) : f_(f), what_(what) {}

    [[noreturn]] void fail(const std::string& why) const { throw ModelError("model file " + what_ + ": " + why); }

    const TensorView& get(const std::string& name) const {
        auto it = f_.tensors.find(name);
        if (it == f_.tensors.end()) fail("tensor " + name + " is missing");
        return it->second;
    }

    Matrix matrix(const std::string& name, int rows, int cols) const {
        const TensorView& t = get(name);
        std::int64_t inner = 1;
        for (std::size_t i = 0; i + 1 < t.dims.size(); ++i) inner *= t.dims[i];
        if (t.dims.size() < 2 || t.dims.back() != rows || inner != cols)
            fail("tensor " + name + " has shape " + shape_text(t) + ", expected " + std::to_string(rows) + " rows of " +
                 std::to_string(cols));
        if (t.type == DType::Q8_0 && cols % QK8_0 != 0) fail("tensor " + name + " cannot be q8_0");
        Matrix m;
        m.type = t.type;
        m.rows = rows;
        m.cols = cols;
        m.data = t.data;
        m.row_bytes = t.type == DType::F32   ? static_cast<std::size_t>(cols) * 4
                      : t.type == DType::F16 ? static_cast<std::size_t>(cols) * 2
                                             : static_cast<std::size_t>(cols / QK8_0) * Q8_0_BLOCK_BYTES;
        return m;
    }

    std::vector<float> values(const std::string& name, std::int64_t n) const {
        const TensorView& t = get(name);
        if (t.elements() != n)
            fail("tensor " + name + " has shape " + shape_text(t) + ", expected " + std::to_string(n) + " values");
        std::vector<float> out(static_cast<std::size_t>(n));
        switch (t.type) {
            case DType::F32: std::memcpy(out.data(), t.data, out.size() * 4); break;
            case DType::F16:
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = half_to_float(load_u16(t.data + 2 * i));
                break;
            case DType::Q8_0:
                for (std::size_t i = 0; i < out.size(); ++i) {
                    const std::uint8_t* blk = t.data + (i / QK8_0) * Q8_0_BLOCK_BYTES;
                    out[i] = half_to_float(load_u16(blk)) * static_cast<float>(static_cast<std::int8_t>(blk[2 + i % QK8_0]));
                }
                break;
        }
        return out;
    }

    Norm norm(const std::string& prefix, int n) const { return {values(prefix + ".weight", n), values(prefix + ".bias", n)}; }

    Attention attention(const std::string& p, int n) const {
        Attention a;
        a.q = matrix(p + ".query.weight", n, n);
        a.qb = values(p + ".query.bias", n);
        a.k = matrix(p + ".key.weight", n, n);
        a.v = matrix(p + ".value.weight", n, n);
        a.vb = values(p + ".value.bias", n);
        a.o = matrix(p + ".out.weight", n, n);
        a.ob = values(p + ".out.bias", n);
        return a;
    }

    Layer layer(const std::string& p, int n, bool cross) const {
        Layer l;
        l.attn_ln = norm(p + ".attn_ln", n);
        l.attn = attention(p + ".attn", n);
        if (cross) {
            l.cross_ln = norm(p + ".cross_attn_ln", n);
            l.cross = attention(p + ".cross_attn", n);
        }
        l.mlp_ln = norm(p + ".mlp_ln", n);
        l.fc1 = matrix(p + ".mlp.0.weight", 4 * n, n);
        l.fc1b = values(p + ".mlp.0.bias", 4 * n);
        l.fc2 = matrix(p + ".mlp.2.weight", n, 4 * n);
        l.fc2b = values(p + ".mlp.2.bias", n);
        return l;
    }

private:
    const GgmlFile& f_;
    const std::string& what_;
};

}  // namespace

Specials specials_for(int n_vocab) {
    Specials s;
    s.multilingual = n_vocab > ENGLISH_VOCAB;
    s.eot = s.multilingual ? N_TEXT_TOKENS_EN + 1 : N_TEXT_TOKENS_EN;
    s.sot = s.eot + 1;
    s.timestamp_begin = n_vocab - N_TIMESTAMPS;
    s.no_timestamps = s.timestamp_begin - 1;
    s.no_speech = s.timestamp_begin - 2;
    s.sot_prev = s.timestamp_begin - 3;
    s.sot_lm = s.timestamp_begin - 4;
    s.transcribe = s.timestamp_begin - 5;
    s.translate = s.timestamp_begin - 6;
    if (s.multilingual) s.english = s.sot + 1;
    return s;
}

namespace {

std::shared_ptr<const Model> build(const std::uint8_t* data, std::size_t size, const std::string& what, const Specials* specials) {
    GgmlFile f = parse_ggml(data, size, what);
    Builder b(f, what);
    const HParams& hp = f.hp;
    if (hp.n_vocab < ENGLISH_VOCAB) b.fail("n_vocab " + std::to_string(hp.n_vocab) + " is smaller than a Whisper vocabulary");
    if (f.filter_cols != N_FFT_BINS) b.fail("mel filters have " + std::to_string(f.filter_cols) + " bins, expected 201");
    if (hp.n_audio_ctx * 2 > 1 << 14) b.fail("n_audio_ctx is too large");

    auto m = std::make_shared<Model>();
    m->hp = hp;
    m->sp = specials ? *specials : specials_for(hp.n_vocab);
    if (f.vocab.size() < static_cast<std::size_t>(m->sp.eot)) {
        // Files that carry fewer words still work; missing ones decode to nothing.
        f.vocab.resize(static_cast<std::size_t>(m->sp.eot));
    }
    m->vocab.assign(f.vocab.begin(), f.vocab.begin() + m->sp.eot);
    m->filter_rows = f.filter_rows;
    m->filter_cols = f.filter_cols;
    m->filters = f.filters;

    const int na = hp.n_audio_state, nt = hp.n_text_state;
    m->conv1 = b.matrix("encoder.conv1.weight", na, hp.n_mels * 3);
    m->conv1b = b.values("encoder.conv1.bias", na);
    m->conv2 = b.matrix("encoder.conv2.weight", na, na * 3);
    m->conv2b = b.values("encoder.conv2.bias", na);
    m->enc_pos = b.values("encoder.positional_embedding", static_cast<std::int64_t>(hp.n_audio_ctx) * na);
    for (int i = 0; i < hp.n_audio_layer; ++i) m->enc.push_back(b.layer("encoder.blocks." + std::to_string(i), na, false));
    m->ln_post = b.norm("encoder.ln_post", na);
    auto span = [&](const Matrix& w) {
        const std::uint8_t* end = w.data + static_cast<std::size_t>(w.rows) * w.row_bytes;
        if (!m->encoder_begin || w.data < m->encoder_begin) m->encoder_begin = w.data;
        if (end > m->encoder_end) m->encoder_end = end;
    };
    span(m->conv1);
    span(m->conv2);
    for (const Layer& l : m->enc)
        for (const Matrix* w : {&l.attn.q, &l.attn.k, &l.attn.v, &l.attn.o, &l.fc1, &l.fc2}) span(*w);

    m->tok_emb = b.matrix("decoder.token_embedding.weight", hp.n_vocab, nt);
    m->dec_pos = b.values("decoder.positional_embedding", static_cast<std::int64_t>(hp.n_text_ctx) * nt);
    for (int i = 0; i < hp.n_text_layer; ++i) m->dec.push_back(b.layer("decoder.blocks." + std::to_string(i), nt, true));
    m->dec_ln = b.norm("decoder.ln", nt);
    if (na != nt) b.fail("n_audio_state and n_text_state differ");
    return m;
}

}  // namespace

std::shared_ptr<const Model> load_model_from(const std::uint8_t* data, std::size_t size, const std::string& what) {
    return build(data, size, what, nullptr);
}

std::shared_ptr<const Model> load_model_from(const std::uint8_t* data, std::size_t size, const std::string& what,
                                             const Specials& specials) {
    return build(data, size, what, &specials);
}

void release_encoder_weights(const Model& model) {
    if (model.file && model.encoder_end > model.encoder_begin)
        model.file->release(model.encoder_begin, static_cast<std::size_t>(model.encoder_end - model.encoder_begin));
}

void populate_encoder_weights(const Model& model) {
    if (model.file && model.encoder_end > model.encoder_begin)
        model.file->populate(model.encoder_begin, static_cast<std::size_t>(model.encoder_end - model.encoder_begin));
}

std::shared_ptr<const Model> load_model(const std::string& path) {
    if (is_checkpoint(path)) return load_checkpoint(path);
    auto file = std::make_shared<MappedFile>(path);
    auto m = load_model_from(file->data(), file->size(), path);
    auto owned = std::const_pointer_cast<Model>(m);
    owned->file = std::move(file);
    return m;
}

}  // namespace ambrel::whisper
