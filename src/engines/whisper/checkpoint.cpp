/*
 * Turns a Whisper checkpoint folder (JSON settings, tokenizer files and model.safetensors) into
 * the bytes of this engine's own model file, in memory. The settings and tokenizer are checked
 * first, because the special token ids and tensor shapes that follow depend on them. The header,
 * mel filters, words and tensor headers are then appended to one buffer with gaps left for the
 * values, and a thread pool fills the gaps once the buffer has stopped growing. Loading hands that
 * buffer to the model and keeps it alive with it; saving writes it to disk and loads it back as a
 * check.
 */
#include "engines/whisper/checkpoint.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "engines/whisper/fp16.h"
#include "engines/whisper/mapped_file.h"
#include "engines/whisper/mel.h"
#include "engines/whisper/mel_filters.h"
#include "engines/whisper/safetensors.h"
#include "engines/whisper/thread_pool.h"

namespace ambrel::whisper {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int FTYPE_F16 = 1, FTYPE_Q8_0 = 7;  // the file header's word for its matrices' type
// The ids from <|0.00|> on that have to fit below n_vocab; specials_from checks it.
constexpr int N_TIMESTAMPS = 1501;

// Holds the folder so that each error raised through fail names both the folder and the file at
// fault.
class Reader {
public:
    explicit Reader(std::string folder) : folder_(std::move(folder)) {}

    // Being noreturn, it can end a branch of a function that must return a value, as the catch in
    // read does.
    [[noreturn]] void fail(const std::string& file, const std::string& why) const {
        throw ModelError("checkpoint " + folder_ + ": " + file + ": " + why);
    }
    std::string path(const std::string& file) const { return (fs::path(folder_) / file).string(); }
    // The error_code overload makes a missing or unreachable file answer false instead of
    // throwing.
    bool has(const std::string& file) const {
        std::error_code ec;
        return fs::is_regular_file(path(file), ec);
    }

    json read(const std::string& file) const {
        if (!has(file)) fail(file, "is missing (an incomplete download?)");
        std::ifstream in(path(file), std::ios::binary);
        if (!in) fail(file, "cannot be read");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            return json::parse(text);
        } catch (const json::exception& e) {
            fail(file, std::string("is not JSON (") + e.what() + ")");
        }
    }

    // The value is fetched as long long and compared with lo..hi, both inclusive, before it is
    // narrowed, so a huge number is reported rather than wrapped into range. A number written as
    // 3.0 is refused, since JSON parsing makes it a float.
    int integer(const json& j, const std::string& file, const char* key, int lo, int hi) const {
        if (!j.is_object() || !j.contains(key) || !j[key].is_number_integer()) fail(file, std::string("has no whole number ") + key);
        const auto v = j[key].get<long long>();
        if (v < lo || v > hi) fail(file, std::string(key) + " = " + std::to_string(v) + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
        return static_cast<int>(v);
    }

private:
    std::string folder_;
};

// GPT-2's byte-level alphabet: the printable bytes stand for themselves, the others for 256 + n.
std::map<int, unsigned char> byte_of_char() {
    // Keyed by code point, 256 entries in all. The bytes must be visited in ascending order,
    // because `extra` numbers the unprintable ones as they come: byte 0 becomes 256, the space
    // (32) becomes 288, and the last, 173, becomes 323.
    std::map<int, unsigned char> m;
    int extra = 0;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        m[printable ? b : 256 + extra++] = static_cast<unsigned char>(b);
    }
    return m;
}

// The bytes a vocabulary entry stands for, or false when it is not in the byte-level alphabet.
bool token_bytes(const std::string& s, const std::map<int, unsigned char>& alphabet, std::string& out) {
    // On a false return `out` may hold the bytes decoded so far, so callers must not use it.
    out.clear();
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Decodes one UTF-8 character of one or two bytes. The bytes C4 A0 give (4 << 6) | 0x20 =
        // 288, which the alphabet maps back to byte 32, a space.
        int cp, len;
        if (c < 0x80) cp = c, len = 1;
        else if ((c >> 5) == 6 && i + 1 < s.size()) cp = ((c & 0x1f) << 6) | (s[i + 1] & 0x3f), len = 2;
        else return false;  // the alphabet ends at U+0143
        auto it = alphabet.find(cp);
        if (it == alphabet.end()) return false;
        out += static_cast<char>(it->second);
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// For error messages: {80, 3} becomes "[80, 3]", and an empty shape "[]".
std::string shape_text(const std::vector<std::int64_t>& s) {
    std::string t = "[";
    for (std::size_t i = 0; i < s.size(); ++i) t += (i ? ", " : "") + std::to_string(s[i]);
    return t + "]";
}

// An append-only buffer for the file. Numbers go in with the host's byte order, and growing may
// move the storage, so places in it are kept as offsets, not pointers.
struct Writer {
    std::vector<std::uint8_t> b;
    void i32(std::int32_t v) { raw(&v, 4); }
    void raw(const void* p, std::size_t n) {
        const auto* c = static_cast<const std::uint8_t*>(p);
        b.insert(b.end(), c, c + n);
    }
};

// Packs QK8_0 values, starting at value `from`, into one block: a half-float scale, then one
// signed byte per value. The scale maps the largest magnitude to 127; with a maximum of 2.54 it is
// 0.02, and 1.0 is stored as 50.
void put_q8_0(const SafeTensor& t, std::size_t from, std::uint8_t* out) {
    float x[QK8_0];
    float amax = 0;
    for (int i = 0; i < QK8_0; ++i) {
        x[i] = safe_value(t, from + static_cast<std::size_t>(i));
        amax = std::max(amax, std::fabs(x[i]));
    }
    // A block of zeros has scale 0; the inverse is then set to 0 to avoid the division, and its
    // bytes all come out 0.
    const float d = amax / 127.0f, id = d != 0.0f ? 1.0f / d : 0.0f;
    const std::uint16_t h = float_to_half(d);
    std::memcpy(out, &h, 2);
    for (int i = 0; i < QK8_0; ++i) out[2 + i] = static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(x[i] * id)));
}

// One tensor's values to convert into the file at byte `at`.
struct Job {
    // Points at an entry of the parsed tensor map, which therefore has to outlive the conversion.
    const SafeTensor* from;
    DType type;
    // An offset, because the buffer is still growing, and may be reallocated, while the jobs are
    // collected.
    std::size_t at;
    std::size_t count;
};

// `begin` and `end` count values within the tensor, not bytes. For q8_0 both must be multiples of
// QK8_0: the task size sees to `begin`, and the choice of type in convert_checkpoint to the
// tensor's total.
void convert_range(const Job& j, std::size_t begin, std::size_t end, std::uint8_t* file) {
    std::uint8_t* out = file + j.at;
    const SafeTensor& t = *j.from;
    switch (j.type) {
        case DType::F32:
            for (std::size_t i = begin; i < end; ++i) {
                const float v = safe_value(t, i);
                std::memcpy(out + 4 * i, &v, 4);
            }
            break;
        case DType::F16:
            for (std::size_t i = begin; i < end; ++i) {
                // Half floats in the source are copied bit for bit; other types go through float
                // and are rounded to half.
                const std::uint16_t h = t.type == SafeType::F16 ? load_u16(t.data + 2 * i) : float_to_half(safe_value(t, i));
                std::memcpy(out + 2 * i, &h, 2);
            }
            break;
        case DType::Q8_0:
            // Dividing first gives the block's index, which is then scaled to its byte offset.
            for (std::size_t i = begin; i < end; i += QK8_0) put_q8_0(t, i, out + i / QK8_0 * Q8_0_BLOCK_BYTES);
            break;
    }
}

// Cuts the tensors into pieces of up to 2^20 values so that one large matrix is shared among
// threads. A tensor of 2.5 * 2^20 values becomes three tasks, the last half as long. The pieces
// cover separate bytes of the file, so the tasks need no lock.
void convert_all(const std::vector<Job>& jobs, std::uint8_t* file) {
    constexpr std::size_t PIECE = std::size_t{1} << 20;  // values per task (a multiple of the q8_0 block)
    std::vector<std::pair<std::size_t, std::size_t>> tasks;  // (job, first value)
    for (std::size_t j = 0; j < jobs.size(); ++j)
        for (std::size_t i = 0; i < jobs[j].count; i += PIECE) tasks.emplace_back(j, i);
    ThreadPool pool(default_threads());
    pool.run(static_cast<int>(tasks.size()), [&](int k) {
        const auto [j, i] = tasks[static_cast<std::size_t>(k)];
        convert_range(jobs[j], i, std::min(jobs[j].count, i + PIECE), file);
    });
}

}  // namespace

// Any directory counts; its contents are examined only on conversion. A path that does not exist
// gives false.
bool is_checkpoint(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Looks up the special tokens by their text and checks that their ids fit the vocabulary and the
// order the decoder relies on. `what` opens each error message.
Specials specials_from(const std::vector<std::pair<std::string, int>>& tokens, int n_vocab, bool multilingual,
                       const std::string& what) {
    // Building the map keeps the first of two entries with the same text, so a token in vocab.json
    // wins over one from the added tokens, which are listed after it.
    std::map<std::string, int> ids(tokens.begin(), tokens.end());
    // Tries the names in order and returns the id of the first one present; when none is, the
    // error quotes the first name.
    auto id = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (auto it = ids.find(n); it != ids.end()) {
                if (it->second < 0 || it->second >= n_vocab)
                    throw ModelError(what + ": token " + n + " has id " + std::to_string(it->second) + ", outside the vocabulary of " +
                                     std::to_string(n_vocab));
                return it->second;
            }
        throw ModelError(what + ": the tokenizer has no " + *names.begin() + " token");
    };
    Specials s;
    s.eot = id({"<|endoftext|>"});
    s.sot = id({"<|startoftranscript|>"});
    s.translate = id({"<|translate|>"});
    s.transcribe = id({"<|transcribe|>"});
    s.sot_lm = id({"<|startoflm|>"});
    s.sot_prev = id({"<|startofprev|>"});
    // The same token goes by either name, depending on the tokenizer.
    s.no_speech = id({"<|nospeech|>", "<|nocaptions|>"});
    s.no_timestamps = id({"<|notimestamps|>"});
    s.timestamp_begin = id({"<|0.00|>"});
    s.multilingual = multilingual;
    // Looked up only for multilingual models, so an English-only tokenizer without a language
    // token is accepted.
    if (multilingual) s.english = id({"<|en|>"});
    // With a vocabulary of 51864, <|0.00|> may have id 50363 at most: 50363 + 1501 = 51864.
    if (s.timestamp_begin + N_TIMESTAMPS > n_vocab)
        throw ModelError(what + ": the timestamps from <|0.00|> run past the vocabulary");
    // Every id from the end of text on is special: the decoder suppresses them all but the end.
    for (int v : {s.sot, s.translate, s.transcribe, s.sot_lm, s.sot_prev, s.no_speech, s.no_timestamps, s.timestamp_begin})
        if (v <= s.eot) throw ModelError(what + ": a special token lies below <|endoftext|>");
    return s;
}

// `matrices` selects the type of weight matrices only; biases, norms and positional embeddings
// stay 32-bit floats. Any mismatch throws before a result is returned, so callers do not see a
// partly built file.
Converted convert_checkpoint(const std::string& folder, DType matrices) {
    Reader r(folder);
    const json config = r.read("config.json");
    // The object test comes first because value() throws on any other kind of JSON.
    if (!config.is_object() || config.value("model_type", "") != "whisper")
        r.fail("config.json", "is not a Whisper model's (model_type is not \"whisper\")");
    HParams hp;
    hp.n_vocab = r.integer(config, "config.json", "vocab_size", 51864, 1 << 20);
    // One width serves both halves of the model, so the encoder and decoder states are set
    // together.
    hp.n_audio_state = hp.n_text_state = r.integer(config, "config.json", "d_model", 1, 1 << 14);
    hp.n_audio_layer = r.integer(config, "config.json", "encoder_layers", 1, 256);
    hp.n_text_layer = r.integer(config, "config.json", "decoder_layers", 1, 256);
    hp.n_audio_head = r.integer(config, "config.json", "encoder_attention_heads", 1, hp.n_audio_state);
    hp.n_text_head = r.integer(config, "config.json", "decoder_attention_heads", 1, hp.n_text_state);
    hp.n_mels = r.integer(config, "config.json", "num_mel_bins", 1, 512);
    hp.n_audio_ctx = r.integer(config, "config.json", "max_source_positions", 1, 1 << 13);
    hp.n_text_ctx = r.integer(config, "config.json", "max_target_positions", 4, 1 << 14);
    hp.ftype = matrices == DType::Q8_0 ? FTYPE_Q8_0 : FTYPE_F16;
    const int n = hp.n_audio_state;
    // The layers below ask for feed-forward matrices of exactly 4 * n by n; with d_model 384 both
    // widths must be 1536.
    for (const char* ffn : {"encoder_ffn_dim", "decoder_ffn_dim"})
        if (r.integer(config, "config.json", ffn, 1, 1 << 16) != 4 * n)
            r.fail("config.json", std::string(ffn) + " is not 4 x d_model, which this engine needs");
    if (config.value("activation_function", "gelu") != "gelu") r.fail("config.json", "activation_function is not gelu");
    if (config.value("scale_embedding", false)) r.fail("config.json", "scale_embedding is not supported");
    if (n % hp.n_audio_head != 0) r.fail("config.json", "d_model is not a multiple of the attention heads");

    const json pre = r.read("preprocessor_config.json");
    const int mels = r.integer(pre, "preprocessor_config.json", "feature_size", 1, 512);
    const int n_fft = r.integer(pre, "preprocessor_config.json", "n_fft", 1, 1 << 16);
    const int hop = r.integer(pre, "preprocessor_config.json", "hop_length", 1, 1 << 16);
    const int rate = r.integer(pre, "preprocessor_config.json", "sampling_rate", 1, 1 << 20);
    if (mels != hp.n_mels) r.fail("preprocessor_config.json", "feature_size " + std::to_string(mels) + " is not config.json's num_mel_bins");
    if (n_fft != N_FFT || hop != HOP || rate != SAMPLE_RATE)
        r.fail("preprocessor_config.json", "n_fft " + std::to_string(n_fft) + ", hop_length " + std::to_string(hop) + " and sampling_rate " +
                                               std::to_string(rate) + " are not Whisper's 400, 160 and 16000");

    // The tokenizer: vocab.json (text tokens) and the added tokens (specials).
    const json vocab = r.read("vocab.json");
    if (!vocab.is_object()) r.fail("vocab.json", "is not an object of tokens");
    // Text tokens first, then the added ones. The order matters: text_entries marks the boundary,
    // and specials_from prefers the earlier of two equal names.
    std::vector<std::pair<std::string, int>> tokens;
    for (auto it = vocab.begin(); it != vocab.end(); ++it) {
        if (!it.value().is_number_integer()) r.fail("vocab.json", "token " + it.key() + " has no id");
        tokens.emplace_back(it.key(), it.value().get<int>());
    }
    const std::size_t text_entries = tokens.size();
    // added_tokens.json is preferred, and tokenizer.json is read only in its absence. Entries
    // without a whole-number id are skipped here; a special token lost that way is reported by
    // specials_from if it is needed.
    if (r.has("added_tokens.json")) {
        const json added = r.read("added_tokens.json");
        if (!added.is_object()) r.fail("added_tokens.json", "is not an object of tokens");
        for (auto it = added.begin(); it != added.end(); ++it)
            if (it.value().is_number_integer()) tokens.emplace_back(it.key(), it.value().get<int>());
    } else if (r.has("tokenizer.json")) {
        const json t = r.read("tokenizer.json");
        if (!t.is_object() || !t.contains("added_tokens") || !t["added_tokens"].is_array())
            r.fail("tokenizer.json", "has no list of added tokens");
        for (const auto& a : t["added_tokens"])
            if (a.is_object() && a.contains("content") && a["content"].is_string() && a.contains("id") && a["id"].is_number_integer())
                tokens.emplace_back(a["content"].get<std::string>(), a["id"].get<int>());
    } else {
        r.fail("added_tokens.json", "is missing, and so is tokenizer.json: the special tokens are unknown");
    }
    // A first answer from the size alone: 51864 means English-only, 51865 or more multilingual. A
    // boolean is_multilingual in generation_config.json overrides it.
    bool multilingual = hp.n_vocab > 51864;
    if (r.has("generation_config.json")) {
        const json g = r.read("generation_config.json");
        if (g.is_object() && g.contains("is_multilingual") && g["is_multilingual"].is_boolean()) multilingual = g["is_multilingual"].get<bool>();
    }
    Converted out;
    // Has to come before the words are collected, since the end-of-text id decides how many there
    // are.
    out.specials = specials_from(tokens, hp.n_vocab, multilingual, "checkpoint " + folder + ": the tokenizer");
    const int eot = out.specials.eot;
    std::vector<std::string> words(static_cast<std::size_t>(eot));
    // Records which ids were filled, as an empty word alone would not tell a missing token from an
    // empty one.
    std::vector<bool> seen(static_cast<std::size_t>(eot), false);
    const auto alphabet = byte_of_char();
    for (std::size_t i = 0; i < text_entries; ++i) {
        const auto& [text, id] = tokens[i];
        if (id < 0 || id >= hp.n_vocab) r.fail("vocab.json", "token id " + std::to_string(id) + " is outside the vocabulary");
        // Ids from the end of text on are special and have no word in the file. The test also
        // keeps the index below within `words`.
        if (id >= eot) continue;
        if (!token_bytes(text, alphabet, words[static_cast<std::size_t>(id)]))
            r.fail("vocab.json", "token " + std::to_string(id) + " is not in the byte-level alphabet");
        seen[static_cast<std::size_t>(id)] = true;
    }
    // The file stores words without their ids, so position is the id and a gap would shift all the
    // words after it.
    for (int i = 0; i < eot; ++i)
        if (!seen[static_cast<std::size_t>(i)]) r.fail("vocab.json", "has no token " + std::to_string(i));

    // The weights.
    if (!r.has("model.safetensors")) r.fail("model.safetensors", "is missing (an incomplete download?)");
    const MappedFile st(r.path("model.safetensors"));
    // The jobs below point into this map, so it must stay unchanged until convert_all is done.
    const auto tensors = parse_safetensors(st.data(), st.size(), r.path("model.safetensors"));

    Writer w;
    w.i32(static_cast<std::int32_t>(GGML_MAGIC));
    // The reader depends on this order. n_vocab comes straight after the magic, at bytes 4 to 7,
    // where save_checkpoint_as picks it up again.
    for (int v : {hp.n_vocab, hp.n_audio_ctx, hp.n_audio_state, hp.n_audio_head, hp.n_audio_layer, hp.n_text_ctx, hp.n_text_state,
                  hp.n_text_head, hp.n_text_layer, hp.n_mels, hp.ftype})
        w.i32(v);
    // One row per mel band, each with N_FFT / 2 + 1 = 201 frequency bins; the two counts go before
    // the values.
    const auto filters = slaney_mel_filters(hp.n_mels, N_FFT, SAMPLE_RATE);
    w.i32(hp.n_mels);
    w.i32(N_FFT / 2 + 1);
    w.raw(filters.data(), filters.size() * 4);
    // The number of words, then each as its length and raw bytes; words may contain zero bytes, so
    // no terminator is used.
    w.i32(eot);
    for (const auto& word : words) {
        w.i32(static_cast<std::int32_t>(word.size()));
        w.raw(word.data(), word.size());
    }

    // The headers are laid out first; the values are converted afterwards, in pieces across threads.
    std::vector<Job> jobs;
    // ours, theirs, the shape they must have (outermost first), and whether it is a weight matrix
    auto put = [&](const std::string& ours, const std::string& theirs, std::vector<std::int64_t> shape, bool matrix) {
        // Appends one tensor's header, reserves room for its values and queues the job that fills
        // it. Tensors of the checkpoint that are not asked for by name are ignored.
        auto it = tensors.find(theirs);
        if (it == tensors.end()) r.fail("model.safetensors", "tensor " + theirs + " is missing");
        const SafeTensor& t = it->second;
        // The whole shape must match, so a transposed matrix with the right element count is
        // refused too.
        if (t.shape != shape)
            r.fail("model.safetensors", "tensor " + theirs + " has shape " + shape_text(t.shape) + ", expected " + shape_text(shape));
        const std::size_t count = static_cast<std::size_t>(t.elements());
        const std::int64_t inner = shape.back();
        // q8_0 needs whole blocks in each row, so it is used only for two-dimensional matrices
        // whose inner size divides by QK8_0. The convolution weights, with three dimensions, stay
        // half floats even when q8_0 is requested.
        DType type = !matrix ? DType::F32 : matrices == DType::Q8_0 && shape.size() == 2 && inner % QK8_0 == 0 ? DType::Q8_0 : DType::F16;
        w.i32(static_cast<std::int32_t>(shape.size()));
        w.i32(static_cast<std::int32_t>(ours.size()));
        w.i32(static_cast<std::int32_t>(type));
        // The file lists dimensions innermost first, the reverse of safetensors: {4n, n} is
        // written as n, 4n. The order of the values does not change.
        for (auto d = shape.rbegin(); d != shape.rend(); ++d) w.i32(static_cast<std::int32_t>(*d));
        w.raw(ours.data(), ours.size());
        const std::size_t bytes = type == DType::F32   ? count * 4
                                  : type == DType::F16 ? count * 2
                                                       : count / QK8_0 * Q8_0_BLOCK_BYTES;
        // Must be queued before the resize, while the buffer's size is still the offset of the
        // tensor's first byte.
        jobs.push_back({&t, type, w.b.size(), count});
        w.b.resize(w.b.size() + bytes);
    };
    auto norm = [&](const std::string& ours, const std::string& theirs) {
        put(ours + ".weight", theirs + ".weight", {n}, false);
        put(ours + ".bias", theirs + ".bias", {n}, false);
    };
    auto attention = [&](const std::string& ours, const std::string& theirs) {
        for (auto [o, t] : {std::pair{"query", "q_proj"}, {"key", "k_proj"}, {"value", "v_proj"}, {"out", "out_proj"}}) {
            put(ours + "." + o + ".weight", theirs + "." + t + ".weight", {n, n}, true);
            // Whisper's key projection has no bias, so asking for one would fail as a missing
            // tensor.
            if (std::string(o) != "key") put(ours + "." + o + ".bias", theirs + "." + t + ".bias", {n}, false);
        }
    };
    // `cross` adds the attention over the encoder's output, which only the decoder's layers have.
    auto layer = [&](const std::string& ours, const std::string& theirs, bool cross) {
        norm(ours + ".attn_ln", theirs + ".self_attn_layer_norm");
        attention(ours + ".attn", theirs + ".self_attn");
        if (cross) {
            norm(ours + ".cross_attn_ln", theirs + ".encoder_attn_layer_norm");
            attention(ours + ".cross_attn", theirs + ".encoder_attn");
        }
        norm(ours + ".mlp_ln", theirs + ".final_layer_norm");
        // fc1 widens n to 4n and fc2 narrows it back. Shapes are outputs by inputs, hence the
        // swapped sizes.
        put(ours + ".mlp.0.weight", theirs + ".fc1.weight", {4 * n, n}, true);
        put(ours + ".mlp.0.bias", theirs + ".fc1.bias", {4 * n}, false);
        put(ours + ".mlp.2.weight", theirs + ".fc2.weight", {n, 4 * n}, true);
        put(ours + ".mlp.2.bias", theirs + ".fc2.bias", {n}, false);
    };
    put("encoder.conv1.weight", "model.encoder.conv1.weight", {n, hp.n_mels, 3}, true);
    put("encoder.conv1.bias", "model.encoder.conv1.bias", {n}, false);
    put("encoder.conv2.weight", "model.encoder.conv2.weight", {n, n, 3}, true);
    put("encoder.conv2.bias", "model.encoder.conv2.bias", {n}, false);
    put("encoder.positional_embedding", "model.encoder.embed_positions.weight", {hp.n_audio_ctx, n}, false);
    for (int i = 0; i < hp.n_audio_layer; ++i)
        layer("encoder.blocks." + std::to_string(i), "model.encoder.layers." + std::to_string(i), false);
    norm("encoder.ln_post", "model.encoder.layer_norm");
    put("decoder.token_embedding.weight", "model.decoder.embed_tokens.weight", {hp.n_vocab, n}, true);
    put("decoder.positional_embedding", "model.decoder.embed_positions.weight", {hp.n_text_ctx, n}, false);
    for (int i = 0; i < hp.n_text_layer; ++i)
        layer("decoder.blocks." + std::to_string(i), "model.decoder.layers." + std::to_string(i), true);
    norm("decoder.ln", "model.decoder.layer_norm");
    // Only now is the buffer at its final size, so the pointer given to the threads stays valid
    // while they write.
    convert_all(jobs, w.b.data());
    out.file = std::move(w.b);
    return out;
}

// Loads a folder without writing a file; its matrices become half floats. The special ids found in
// the tokenizer are passed along, so an unusual layout works here although save_checkpoint_as
// refuses it.
std::shared_ptr<const Model> load_checkpoint(const std::string& folder) {
    auto converted = std::make_shared<Converted>(convert_checkpoint(folder, DType::F16));
    auto m = std::const_pointer_cast<Model>(
        load_model_from(converted->file.data(), converted->file.size(), folder, converted->specials));
    // An aliasing shared_ptr: it points at the bytes but shares ownership of the whole Converted,
    // keeping the buffer alive for as long as the model holds it.
    m->owned = std::shared_ptr<const std::vector<std::uint8_t>>(converted, &converted->file);
    return m;
}

// Converts, writes, then loads the result once as a test; a file that does not load is removed and
// the reason passed on.
void save_checkpoint_as(const std::string& folder, DType matrices, const std::string& path) {
    const Converted c = convert_checkpoint(folder, matrices);
    // Reassembles the second header word, lowest byte first: 99 CA 00 00 in hex gives 51865.
    const int n_vocab = static_cast<int>(c.file[4] | c.file[5] << 8 | c.file[6] << 16 | c.file[7] << 24);
    // The special ids are not written to the file. They have to equal those derived from the
    // vocabulary size, or a later load would use the wrong tokens.
    if (!(c.specials == specials_for(n_vocab)))
        throw ModelError("checkpoint " + folder + ": its special tokens are laid out unlike a published Whisper model's, "
                         "which our model file assumes; load the folder itself");
    write_model_file(path, c.file);
    try {
        load_model(path);
    } catch (const std::exception& e) {
        std::error_code ec;
        fs::remove(path, ec);
        throw ModelError(std::string("the converted file did not load: ") + e.what());
    }
}

// Writes to a ".part" file beside the target and renames it when complete, so a failed write
// leaves whatever was at `path` untouched. On failure the partial file is removed.
void write_model_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the last buffered bytes, so the test after it also catches a disk that
        // filled up at the end, as well as a file that could not be opened.
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(part, ec);
            throw std::runtime_error("cannot write " + part);
        }
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec) {
        fs::remove(part, ec);
        throw std::runtime_error("cannot move " + part + " to " + path);
    }
}

}  // namespace ambrel::whisper
