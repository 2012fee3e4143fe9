#include "engines/whisper/ggml_file.h"

#include <cstring>
#include <limits>

namespace ambrel::whisper {

namespace {

constexpr int MAX_DIM_COUNT = 4;
constexpr int MAX_NAME = 1024;
constexpr int MAX_TOKEN_BYTES = 1 << 16;
constexpr int MAX_VOCAB = 1 << 20;

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size, const std::string& what) : d_(data), n_(size), what_(what) {}

    [[noreturn]] void fail(const std::string& why) const {
        throw ModelError("model file " + what_ + ": " + why + " (at byte " + std::to_string(pos_) + ")");
    }
    std::size_t left() const { return n_ - pos_; }
    std::size_t pos() const { return pos_; }

    std::int32_t i32(const char* field) {
        need(4, field);
        std::int32_t v;
        std::memcpy(&v, d_ + pos_, 4);
        pos_ += 4;
        return v;
    }
    const std::uint8_t* bytes(std::size_t count, const char* field) {
        need(count, field);
        const std::uint8_t* p = d_ + pos_;
        pos_ += count;
        return p;
    }

private:
    void need(std::size_t count, const char* field) const {
        if (count > left()) fail(std::string("truncated while reading ") + field);
    }
    const std::uint8_t* d_;
    std::size_t n_;
    std::size_t pos_ = 0;
    const std::string& what_;
};

void check_range(const Reader& r, const char* name, int v, int lo, int hi) {
    if (v < lo || v > hi)
        r.fail(std::string("hyper-parameter ") + name + " = " + std::to_string(v) + " is outside " +
               std::to_string(lo) + ".." + std::to_string(hi));
}

}  // namespace

const char* dtype_name(DType t) {
    switch (t) {
        case DType::F32: return "f32";
        case DType::F16: return "f16";
        case DType::Q8_0: return "q8_0";
    }
    return "?";
}

std::int64_t TensorView::elements() const {
    std::int64_t n = 1;
    for (auto d : dims) n *= d;
    return n;
}

GgmlFile parse_ggml(const std::uint8_t* data, std::size_t size, const std::string& what) {
    Reader r(data, size, what);
    GgmlFile f;
    auto magic = static_cast<std::uint32_t>(r.i32("the magic number"));
    if (magic != GGML_MAGIC) r.fail("not a ggml model (bad magic number)");

    HParams& hp = f.hp;
    int* fields[] = {&hp.n_vocab,     &hp.n_audio_ctx, &hp.n_audio_state, &hp.n_audio_head, &hp.n_audio_layer,
                     &hp.n_text_ctx,  &hp.n_text_state, &hp.n_text_head,  &hp.n_text_layer, &hp.n_mels};
    for (int* p : fields) *p = r.i32("the hyper-parameters");
    hp.ftype = r.i32("the hyper-parameters");
    check_range(r, "n_vocab", hp.n_vocab, 1600, MAX_VOCAB);
    check_range(r, "n_audio_ctx", hp.n_audio_ctx, 1, 1 << 14);
    check_range(r, "n_audio_state", hp.n_audio_state, 1, 1 << 14);
    check_range(r, "n_audio_head", hp.n_audio_head, 1, hp.n_audio_state);
    check_range(r, "n_audio_layer", hp.n_audio_layer, 1, 256);
    check_range(r, "n_text_ctx", hp.n_text_ctx, 4, 1 << 14);
    check_range(r, "n_text_state", hp.n_text_state, 1, 1 << 14);
    check_range(r, "n_text_head", hp.n_text_head, 1, hp.n_text_state);
    check_range(r, "n_text_layer", hp.n_text_layer, 1, 256);
    check_range(r, "n_mels", hp.n_mels, 1, 512);
    if (hp.n_audio_state % hp.n_audio_head != 0) r.fail("n_audio_state is not a multiple of n_audio_head");
    if (hp.n_text_state % hp.n_text_head != 0) r.fail("n_text_state is not a multiple of n_text_head");

    f.filter_rows = r.i32("the mel filter size");
    f.filter_cols = r.i32("the mel filter size");
    if (f.filter_rows != hp.n_mels) r.fail("mel filters have " + std::to_string(f.filter_rows) + " rows, not n_mels");
    if (f.filter_cols < 1 || f.filter_cols > 4096) r.fail("mel filters have a bad width");
    std::size_t nf = static_cast<std::size_t>(f.filter_rows) * static_cast<std::size_t>(f.filter_cols);
    if (nf > r.left() / 4) r.fail("truncated while reading the mel filters");
    const std::uint8_t* fp = r.bytes(nf * 4, "the mel filters");
    f.filters.resize(nf);
    std::memcpy(f.filters.data(), fp, nf * 4);

    int n_words = r.i32("the vocabulary size");
    if (n_words < 0 || n_words > hp.n_vocab) r.fail("vocabulary size " + std::to_string(n_words) + " is out of range");
    f.vocab.reserve(static_cast<std::size_t>(n_words));
    for (int i = 0; i < n_words; ++i) {
        int len = r.i32("a vocabulary entry");
        if (len < 0 || len > MAX_TOKEN_BYTES) r.fail("vocabulary entry " + std::to_string(i) + " has a bad length");
        const std::uint8_t* p = r.bytes(static_cast<std::size_t>(len), "a vocabulary entry");
        f.vocab.emplace_back(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
    }

    while (r.left() > 0) {
        int n_dims = r.i32("a tensor header");
        int name_len = r.i32("a tensor header");
        int type = r.i32("a tensor header");
        if (n_dims < 1 || n_dims > MAX_DIM_COUNT) r.fail("tensor has " + std::to_string(n_dims) + " dimensions");
        if (name_len < 1 || name_len > MAX_NAME) r.fail("tensor name length " + std::to_string(name_len) + " is out of range");
        if (type != 0 && type != 1 && type != 8)
            r.fail("tensor type " + std::to_string(type) + " is not supported (f32, f16 and q8_0 are)");
        TensorView t;
        t.type = static_cast<DType>(type);
        std::int64_t count = 1;
        for (int i = 0; i < n_dims; ++i) {
            int d = r.i32("a tensor shape");
            if (d < 1) r.fail("tensor dimension " + std::to_string(d) + " is not positive");
            t.dims.push_back(d);
            if (count > (std::numeric_limits<std::int64_t>::max() >> 32)) r.fail("tensor is too large");
            count *= d;
        }
        const std::uint8_t* np = r.bytes(static_cast<std::size_t>(name_len), "a tensor name");
        t.name.assign(reinterpret_cast<const char*>(np), static_cast<std::size_t>(name_len));
        std::uint64_t nbytes = 0;
        switch (t.type) {
            case DType::F32: nbytes = static_cast<std::uint64_t>(count) * 4; break;
            case DType::F16: nbytes = static_cast<std::uint64_t>(count) * 2; break;
            case DType::Q8_0:
                if (t.dims[0] % QK8_0 != 0) r.fail("q8_0 tensor " + t.name + " has a row length not a multiple of 32");
                nbytes = static_cast<std::uint64_t>(count / QK8_0) * Q8_0_BLOCK_BYTES;
                break;
        }
        if (nbytes > r.left()) r.fail("truncated in the data of tensor " + t.name);
        t.bytes = static_cast<std::size_t>(nbytes);
        t.data = r.bytes(t.bytes, "tensor data");
        if (f.tensors.count(t.name)) r.fail("tensor " + t.name + " appears twice");
        std::string key = t.name;
        f.tensors.emplace(std::move(key), std::move(t));
    }
    return f;
}

}  // namespace ambrel::whisper
