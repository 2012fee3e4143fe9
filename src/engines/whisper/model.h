// A loaded Whisper model: hyper-parameters, mel filters, vocabulary and views of the weights in the
// memory-mapped file, checked against the shapes the architecture needs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engines/whisper/ggml_file.h"
#include "engines/whisper/mapped_file.h"

namespace ambrel::whisper {

// A weight matrix [rows x cols], row-major in the file (a row is `cols` contiguous values).
struct Matrix {
    DType type = DType::F32;
    int rows = 0, cols = 0;
    const std::uint8_t* data = nullptr;
    std::size_t row_bytes = 0;
    const std::uint8_t* row(int r) const { return data + static_cast<std::size_t>(r) * row_bytes; }
};

struct Norm {
    std::vector<float> w, b;
};

struct Attention {
    Matrix q, k, v, o;
    std::vector<float> qb, vb, ob;  // the key has no bias
};

struct Layer {
    Norm attn_ln;
    Attention attn;
    Norm cross_ln;     // decoder only
    Attention cross;   // decoder only
    Norm mlp_ln;
    Matrix fc1, fc2;
    std::vector<float> fc1b, fc2b;
};

// Special token ids, derived from the vocabulary size as the published models lay them out.
struct Specials {
    int eot = 0, sot = 0, translate = 0, transcribe = 0, sot_lm = 0, sot_prev = 0, no_speech = 0,
        no_timestamps = 0, timestamp_begin = 0;
    bool multilingual = false;
    int english = -1;  // the language token for English (multilingual models)
    bool operator==(const Specials&) const = default;
};

struct Model {
    HParams hp;
    Specials sp;
    int filter_rows = 0, filter_cols = 0;
    std::vector<float> filters;
    std::vector<std::string> vocab;  // text tokens in rank order (ids below eot)

    Matrix conv1, conv2;  // [n_state x n_in*3], index in*3 + k
    std::vector<float> conv1b, conv2b;
    std::vector<float> enc_pos;  // [n_audio_ctx x n_audio_state]
    std::vector<Layer> enc;
    Norm ln_post;

    Matrix tok_emb;              // [n_vocab x n_text_state]
    std::vector<float> dec_pos;  // [n_text_ctx x n_text_state]
    std::vector<Layer> dec;
    Norm dec_ln;

    std::shared_ptr<const MappedFile> file;  // keeps the weights mapped
    std::shared_ptr<const std::vector<std::uint8_t>> owned;  // or holds them (a converted checkpoint)
    // The bytes of the file that hold the encoder's weight matrices.
    const std::uint8_t* encoder_begin = nullptr;
    const std::uint8_t* encoder_end = nullptr;
};

// Gives the encoder's mapped weights back to the system until the next window reads them again from
// the file's cache (about 12 ms for small.en's 94 MB): the decoder, which runs next, reads the rest of
// the file, and the two need not be resident at once.
void release_encoder_weights(const Model& model);
// Maps the encoder's weights in before it runs (see MappedFile::populate).
void populate_encoder_weights(const Model& model);

// Loads and checks a model file, or a checkpoint folder (checkpoint.h); throws ModelError (or std::runtime_error when it cannot be read).
std::shared_ptr<const Model> load_model(const std::string& path);
// The same from bytes that outlive the model (for tests and the fuzzer).
std::shared_ptr<const Model> load_model_from(const std::uint8_t* data, std::size_t size, const std::string& what);
// The same with the special tokens given (a checkpoint's tokenizer names them) instead of derived
// from the vocabulary's size.
std::shared_ptr<const Model> load_model_from(const std::uint8_t* data, std::size_t size, const std::string& what,
                                             const Specials& specials);

Specials specials_for(int n_vocab);

}  // namespace ambrel::whisper
