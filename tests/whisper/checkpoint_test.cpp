// The published tiny.en checkpoint, as the model hub serves it, loads with the right shapes, special
// tokens, mel filters and tokenizer and hears a spoken sentence; damaged or partial copies of it are
// refused with the reason. The fixture (fetch_checkpoint.sh) fetches it into the hub's cache once.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "engines/whisper/checkpoint.h"
#include "engines/whisper/decoding.h"
#include "engines/whisper/mel_filters.h"
#include "engines/whisper/wav.h"
#include "engines/whisper/whisper.h"
#include "support/tempdir.h"

namespace ambrel::whisper {
namespace {

namespace fs = std::filesystem;

// The fixture's folder comes from the environment; without the variable the working directory is
// used.
fs::path fixture() { return fs::path(std::getenv("AMBREL_CHECKPOINT_FIXTURE") ? std::getenv("AMBREL_CHECKPOINT_FIXTURE") : "."); }

// The checkpoint's folder; a test without it fails, saying why.
fs::path checkpoint() {
    // The file's first line is the checkpoint's path. If the file can't be opened, getline leaves
    // folder empty, which the check below treats like a folder without weights.
    std::ifstream in(fixture() / "tiny.en.path");
    std::string folder;
    std::getline(in, folder);
    if (folder.empty() || !fs::exists(fs::path(folder) / "model.safetensors"))
        throw std::runtime_error("the tiny.en checkpoint was not fetched: see the whisper_checkpoint_fetch test's output");
    return folder;
}

// Splits text into lower-case words of letters, digits and apostrophes, so punctuation and
// capitals don't count as errors.
std::vector<std::string> words(const std::string& text) {
    // The last element is the word being built. A separator opens a new one only if that word has
    // characters, so the comma and space in "Hi, it's" give two words, not three. An empty word
    // left at the end is dropped, and empty text gives an empty list.
    std::vector<std::string> out(1);
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') out.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!out.back().empty()) out.emplace_back();
    }
    if (out.back().empty()) out.pop_back();
    return out;
}

// Edit distance in words: the fewest insertions, deletions and substitutions that turn one text
// into the other. A single row of the table is kept and overwritten for each reference word.
int word_errors(const std::string& ref, const std::string& hyp) {
    const auto r = words(ref), h = words(hyp);
    std::vector<int> row(h.size() + 1);
    // Against an empty reference, the first j heard words are j insertions.
    for (std::size_t j = 0; j <= h.size(); ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= r.size(); ++i) {
        // prev holds the diagonal cell, the value of the row above at j - 1, which the loop would
        // otherwise have overwritten by the time it is needed.
        int prev = row[0];
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= h.size(); ++j) {
            const int cur = row[j];
            // The choices are a missing word, an extra word, or a match or substitution. For "to
            // Maria" heard as "to Mario", the last cell takes the diagonal 0 plus 1 for the
            // differing word, giving 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, prev + (r[i - 1] != h[j - 1])});
            prev = cur;
        }
    }
    return row[h.size()];
}

const char* SPOKEN = "Please send the report to Maria before Friday afternoon.";  // the fixture's clip

TEST(Checkpoint, TinyEnLoadsWithItsShapesTokensAndFilters) {
    const auto m = load_checkpoint(checkpoint().string());
    EXPECT_EQ(m->hp.n_vocab, 51864);
    EXPECT_EQ(m->hp.n_audio_state, 384);
    EXPECT_EQ(m->hp.n_audio_ctx, 1500);
    EXPECT_EQ(m->hp.n_text_ctx, 448);
    EXPECT_EQ(m->hp.n_mels, 80);
    // These sizes are asserted, not just expected, because dec[3] is indexed below.
    ASSERT_EQ(m->enc.size(), 4u);
    ASSERT_EQ(m->dec.size(), 4u);
    EXPECT_EQ(m->conv1.rows, 384);
    // The kernel is stored flat: 80 mel bands times a width of 3 is 240 columns.
    EXPECT_EQ(m->conv1.cols, 240);
    EXPECT_EQ(m->tok_emb.rows, 51864);
    EXPECT_EQ(m->tok_emb.type, DType::F16);  // published as f32, held as f16
    // The feed-forward layer is four times the state's width, 4 * 384.
    EXPECT_EQ(m->dec[3].fc1.rows, 1536);
    EXPECT_EQ(m->dec[3].cross.k.cols, 384);
    EXPECT_EQ(m->enc_pos.size(), 1500u * 384u);

    const Specials& s = m->sp;
    EXPECT_FALSE(s.multilingual);
    EXPECT_EQ(s.eot, 50256);
    EXPECT_EQ(s.sot, 50257);
    EXPECT_EQ(s.translate, 50357);
    EXPECT_EQ(s.transcribe, 50358);
    EXPECT_EQ(s.sot_lm, 50359);
    EXPECT_EQ(s.sot_prev, 50360);
    EXPECT_EQ(s.no_speech, 50361);
    EXPECT_EQ(s.no_timestamps, 50362);
    EXPECT_EQ(s.timestamp_begin, 50363);
    int sot_at = -1;
    EXPECT_EQ(initial_tokens(*m, {}, sot_at), (std::vector<int>{50257, 50362}));  // English-only: no language, no task

    // The filters are the extractor's (checked against the reference in safetensors_test), and the
    // checkpoint's own stored copy agrees with them.
    EXPECT_EQ(m->filters, slaney_mel_filters(80, 400, 16000));

    // Token ids as the checkpoint's tokenizer gives them (transformers' WhisperTokenizer).
    const Tokenizer tok(m->vocab);
    const std::pair<std::string, std::vector<int>> cases[] = {
        {" Hello from Ambrel, this sentence was spoken into the microphone; it's 3.5 km away!",
         {18435, 422, 12457, 2411, 11, 428, 6827, 373, 9635, 656, 262, 21822, 26, 340, 338, 513, 13, 20, 10571, 1497, 0}},
        {" Zo\u00eb's caf\u00e9 \u2014 na\u00efve r\u00e9sum\u00e9, \u6771\u4eac.",
         {31645, 26689, 338, 40304, 851, 41492, 40560, 16345, 2634, 11, 10545, 251, 109, 12859, 105, 13}},
        {"  two  spaces, then 1234567 and 3.14!", {220, 734, 220, 9029, 11, 788, 17031, 2231, 3134, 290, 513, 13, 1415, 0}},
        {" \"quoted\" (parens) [brackets] {braces} e-mail@example.com",
         {366, 421, 5191, 1, 357, 11730, 82, 8, 685, 1671, 25180, 60, 1391, 1671, 2114, 92, 304, 12, 4529, 31, 20688, 13, 785}},
        {" I'll say we're done; they've gone. OK?", {314, 1183, 910, 356, 821, 1760, 26, 484, 1053, 3750, 13, 7477, 30}},
    };
    // Both directions are checked, so leading and doubled spaces and multi-byte characters have to
    // survive decoding exactly.
    for (const auto& [text, ids] : cases) {
        EXPECT_EQ(tok.encode(text), ids) << text;
        EXPECT_EQ(tok.decode(ids), text);
    }
}

TEST(Checkpoint, TinyEnHearsASpokenSentenceAsLoadedAndAsOurQ8File) {
    const auto samples = read_wav((fixture() / "clip.wav").string());
    ambrel::test::TempDir dir;
    const std::string q8 = (dir / "ggml-tiny.en-q8_0.bin").string();
    // Converts the checkpoint into a single q8_0 file, which must exist before the loop below
    // loads it by the same call as the folder.
    save_checkpoint_as(checkpoint().string(), DType::Q8_0, q8);
    for (const std::string& path : {checkpoint().string(), q8}) {
        auto engine = Engine::load(path, 2);
        const std::string heard = engine->transcribe(samples).text;
        // One wrong word out of the sentence's nine is allowed, so a small slip in hearing does
        // not fail the test.
        EXPECT_LE(word_errors(SPOKEN, heard), 1) << path << " heard \"" << heard << "\"";
    }
    const auto m = load_model(q8);
    EXPECT_EQ(m->tok_emb.type, DType::Q8_0);
    EXPECT_EQ(m->conv1.type, DType::F16);  // rows of 240 do not split into q8_0 blocks
    // The special tokens read back from the converted file must equal those derived from the
    // vocabulary size alone.
    EXPECT_EQ(m->sp, specials_for(51864));
}

// A copy of the checkpoint (links to its files) with one file changed or gone.
struct Damaged {
    ambrel::test::TempDir dir;
    explicit Damaged(const fs::path& from) {
        // Each link points at the resolved file, so it stays valid even where the source folder
        // itself holds relative links. Linking also spares a copy of the weights for every case.
        for (const auto& e : fs::directory_iterator(from)) fs::create_symlink(fs::canonical(e.path()), dir / e.path().filename().string());
    }
    // Removes the link only; the file it points to stays.
    void remove(const std::string& f) const { fs::remove(dir / f); }
    void write(const std::string& f, const std::string& bytes) const {
        // The link has to go first: opening it for writing would follow it and overwrite the
        // cached checkpoint itself.
        fs::remove(dir / f);
        std::ofstream(dir / f, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
};

// Reads a whole file as raw bytes; one that can't be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Checkpoint, DamagedOrPartialCopiesAreRefusedWithTheReason) {
    const fs::path from = checkpoint();
    const std::string st = slurp(from / "model.safetensors");
    std::uint64_t n = 0;
    // A safetensors file starts with the header's length as eight little-endian bytes, then the
    // JSON header, then the data. Going from byte 7 down to 0 puts the lowest byte last: 10 01 00
    // ... in hex gives 0x110, or 272.
    for (int i = 7; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(st[static_cast<std::size_t>(i)]);
    const std::string header = st.substr(8, n);
    // Builds a weights file whose header has the first occurrence of find replaced by put,
    // followed by at most keep bytes of data. The length field is copied as it was, so put must be
    // as long as find; otherwise the header's end would shift and another error could be reported.
    auto edited = [&](const std::string& find, const std::string& put, std::size_t keep) {
        std::string h = header;
        const auto at = h.find(find);
        // Without this, a header written differently would make the test fail with a less telling
        // message.
        if (at == std::string::npos) throw std::runtime_error("the header has no " + find);
        h.replace(at, find.size(), put);
        // substr stops at the end of the string, so passing st.size() as keep means all of the
        // data.
        return st.substr(0, 8) + h + st.substr(8 + n, keep);
    };
    struct Case {
        const char* what;
        std::function<void(const Damaged&)> damage;
        const char* says;
    };
    // The position table suits both header edits. It holds 448 * 384 * 4 = 688128 bytes as F32,
    // while F16 would need 344064; swapping its two dimensions keeps the byte count, so only the
    // shape check can object.
    const std::string pos = R"("model.decoder.embed_positions.weight":{"dtype":"F32","shape":[448,384])";
    // The texts in says are fragments of the expected message. The overlong header length is built
    // with an explicit count of 8 because its zero bytes would otherwise end the string; its three
    // 0xff bytes read as 16777215.
    const Case cases[] = {
        {"weights missing", [](const Damaged& d) { d.remove("model.safetensors"); }, "model.safetensors: is missing"},
        {"vocabulary missing", [](const Damaged& d) { d.remove("vocab.json"); }, "vocab.json: is missing"},
        {"special tokens missing", [](const Damaged& d) { d.remove("added_tokens.json"), d.remove("tokenizer.json"); },
         "the special tokens are unknown"},
        {"config not JSON", [](const Damaged& d) { d.write("config.json", "{\"d_model\": 38"); }, "config.json: is not JSON"},
        {"no config", [](const Damaged& d) { d.remove("config.json"); }, "config.json: is missing"},
        {"download cut in the data", [&](const Damaged& d) { d.write("model.safetensors", st.substr(0, 8 + n + 1000000)); },
         "lie outside the file's 1000000 bytes of data"},
        {"download cut in the header", [&](const Damaged& d) { d.write("model.safetensors", st.substr(0, 200)); },
         "the header needs"},
        {"header length beyond the file", [&](const Damaged& d) { d.write("model.safetensors", std::string("\xff\xff\xff\0\0\0\0\0", 8) + header); },
         "the header needs 16777215 bytes"},
        {"header not JSON", [&](const Damaged& d) { d.write("model.safetensors", edited("\"dtype\"", "\"dtype'", 0)); },
         "the header is not JSON"},
        {"dtype disagreeing with the bytes",
         [&](const Damaged& d) { d.write("model.safetensors", edited(pos, R"("model.decoder.embed_positions.weight":{"dtype":"F16","shape":[448,384])", 1000000)); },
         "holds 688128 bytes, its shape and dtype need 344064"},
        {"wrong shape",
         [&](const Damaged& d) { d.write("model.safetensors", edited(pos, R"("model.decoder.embed_positions.weight":{"dtype":"F32","shape":[384,448])", st.size())); },
         "tensor model.decoder.embed_positions.weight has shape [384, 448], expected [448, 384]"},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps one damage from adding to the next.
        Damaged d(from);
        c.damage(d);
        // If loading succeeds, err stays empty and the search below fails the case. An exception
        // of another type is not caught here and fails the test.
        std::string err;
        try {
            load_model(d.dir.path().string());
        } catch (const ModelError& e) {
            err = e.what();
        }
        EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": got \"" << err << "\"";
        // Whatever the damage, the message must also say that a checkpoint was being loaded.
        EXPECT_NE(err.find("checkpoint"), std::string::npos) << c.what;
    }
}

TEST(Checkpoint, MultilingualLayoutsDecodeEnglishWithTheLanguageAndTaskTokens) {
    // whisper-tiny's layout: one more text token, the languages after <|startoftranscript|>.
    const std::vector<std::pair<std::string, int>> tokens = {
        {"<|endoftext|>", 50257}, {"<|startoftranscript|>", 50258}, {"<|en|>", 50259},       {"<|translate|>", 50358},
        {"<|transcribe|>", 50359}, {"<|startoflm|>", 50360},       {"<|startofprev|>", 50361}, {"<|nocaptions|>", 50362},
        {"<|notimestamps|>", 50363}, {"<|0.00|>", 50364}};
    // No weights are loaded: the text context and the special tokens are all this test fills in
    // before asking for the initial tokens.
    Model m;
    m.hp.n_text_ctx = 448;
    m.sp = specials_from(tokens, 51865, true, "t");
    // The tokens found by name must match those derived from the vocabulary size, so the two ways
    // of getting them can't drift apart.
    EXPECT_EQ(m.sp, specials_for(51865));
    int sot_at = -1;
    // In order: start of transcript, English, transcribe (50359, not translate's 50358) and no
    // timestamps.
    EXPECT_EQ(initial_tokens(m, {}, sot_at), (std::vector<int>{50258, 50259, 50359, 50363}));

    struct Case {
        std::vector<std::pair<std::string, int>> tokens;
        const char* says;
    };
    // Works on a copy, so the full list stays intact for the other cases.
    auto without = [&](const std::string& name) {
        auto t = tokens;
        std::erase_if(t, [&](const auto& p) { return p.first == name; });
        return t;
    };
    // Also a copy, with one token given another id; a name that isn't in the list would leave it
    // unchanged.
    auto moved = [&](const std::string& name, int id) {
        auto t = tokens;
        for (auto& p : t)
            if (p.first == name) p.second = id;
        return t;
    };
    // Whisper's timestamps run from 0.00 to 30.00 in steps of 0.02, which is 1501 tokens: from
    // 50364 they end exactly at 51865, but from 51000 they would need ids up to 52500. The id
    // 60000 is too large by itself, and 100 lies among the text tokens, below 50257.
    const Case cases[] = {
        {without("<|startoftranscript|>"), "the tokenizer has no <|startoftranscript|> token"},
        {without("<|en|>"), "no <|en|> token"},
        {moved("<|notimestamps|>", 60000), "outside the vocabulary of 51865"},
        {moved("<|0.00|>", 51000), "run past the vocabulary"},
        {moved("<|transcribe|>", 100), "below <|endoftext|>"},
    };
    for (const Case& c : cases) {
        try {
            specials_from(c.tokens, 51865, true, "t");
            // Reached only if the bad list was accepted. It records a failure without stopping, so
            // the remaining cases still run.
            ADD_FAILURE() << c.says << ": accepted";
        } catch (const ModelError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace ambrel::whisper
