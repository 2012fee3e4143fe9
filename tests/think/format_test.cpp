// The checkpoint formats read without a model: safetensors headers, config.json, a small byte-level
// BPE tokenizer.json, and the chat layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engines/lm/config.h"
#include "engines/lm/generate.h"
#include "engines/lm/safetensors.h"
#include "engines/lm/tokenizer.h"

namespace ambrel::lm {
namespace {

// The static counter gives each call in one process a name of its own, so the many bad files of
// one test never overwrite each other.
std::string temp_file(const std::string& bytes) {
    static int n = 0;
    const std::string path = ::testing::TempDir() + "/lm_format_" + std::to_string(n++) + ".safetensors";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // caller opens the path. Binary mode keeps the bytes as they are.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Builds a file image: eight bytes of header length, the JSON header, then the data. The header's
// data_offsets count from the start of the data, not of the file.
std::string safetensors(const std::string& header, const std::string& data) {
    std::string out;
    // Lowest byte first: a header of 300 bytes (0x12C) starts the file with 2C 01 and six zeros.
    for (int i = 0; i < 8; ++i) out += static_cast<char>((header.size() >> (8 * i)) & 0xFF);
    return out + header + data;
}

TEST(LmFormats, SafetensorsReadsTypesAndRefusesHeadersThatLie) {
    // Two bf16 values (1.0, -2.0) and one f32 (0.5).
    const std::string data = std::string("\x80\x3f\x00\xc0", 4) + std::string("\x00\x00\x00\x3f", 4);
    // A bf16 is the upper half of a float, stored low byte first: 80 3F is 0x3F80, 1.0, and 00 C0
    // is 0xC000, -2.0. The "__metadata__" entry has no dtype or offsets and must not be read as a
    // tensor.
    SafeTensors st(temp_file(safetensors(
        R"({"a":{"dtype":"BF16","shape":[2],"data_offsets":[0,4]},"b":{"dtype":"F32","shape":[1,1],"data_offsets":[4,8]},"__metadata__":{"x":"y"}})",
        data)));
    EXPECT_FLOAT_EQ(st.get("a").at(0), 1.0f);
    EXPECT_FLOAT_EQ(st.get("a").at(1), -2.0f);
    EXPECT_FLOAT_EQ(st.get("b").at(0), 0.5f);
    EXPECT_THROW(st.get("c"), std::runtime_error);

    // Each entry breaks one thing. Three bf16 values need 6 bytes where the offsets give 4; [4,12]
    // runs past 8 bytes of data; the I64 has the right size, so only its type can refuse it; the
    // last file is shorter than the length field itself.
    const std::vector<std::string> bad = {
        safetensors(R"({"a":{"dtype":"BF16","shape":[3],"data_offsets":[0,4]}})", data),   // shape disagrees
        safetensors(R"({"a":{"dtype":"BF16","shape":[2],"data_offsets":[4,12]}})", data),  // past the end
        safetensors(R"({"a":{"dtype":"I64","shape":[1],"data_offsets":[0,8]}})", data),    // unsupported type
        safetensors(R"({"a":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", data),
        safetensors("{not json", data),
        std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + "{}",  // header length past the file
        std::string("\x02", 1),
    };
    // The constructor itself must throw, before any tensor is asked for.
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_THROW(SafeTensors{temp_file(bad[i])}, std::runtime_error) << i;
}

TEST(LmFormats, ConfigTakesLlamaShapesAndRefusesWhatItCannotRun) {
    const auto c = parse_config(R"({"model_type":"llama","hidden_size":64,"intermediate_size":128,
        "num_hidden_layers":2,"num_attention_heads":4,"num_key_value_heads":2,"vocab_size":100,
        "rope_theta":100000,"rms_norm_eps":1e-5,"tie_word_embeddings":true,"eos_token_id":2})");
    // The JSON gives no head_dim, so it comes from hidden_size / num_attention_heads: 64 / 4 = 16.
    EXPECT_EQ(c.head_dim, 16);
    EXPECT_EQ(c.kv_heads, 2);
    EXPECT_FLOAT_EQ(c.rope_theta, 100000.0f);
    EXPECT_TRUE(c.tied_embeddings);
    EXPECT_FALSE(c.qkv_bias);
    // A single number for eos_token_id becomes a list of one.
    EXPECT_EQ(c.eos_ids, std::vector<int>{2});
    // The sizes shared by the refused configs; model_type is left to each of them, so a prefix can
    // add the one setting that must be refused.
    const std::string base =
        R"("hidden_size":64,"intermediate_size":128,"num_hidden_layers":2,"num_attention_heads":4,"vocab_size":100)";
    // Three key/value heads cannot share four attention heads evenly. The fifth config lacks most
    // sizes, and the last is valid JSON but not an object.
    for (const std::string& bad : {
             "{\"model_type\":\"gpt2\"," + base + "}",
             "{\"model_type\":\"llama\",\"hidden_act\":\"gelu\"," + base + "}",
             "{\"model_type\":\"llama\",\"rope_scaling\":{\"type\":\"linear\"}," + base + "}",
             "{\"model_type\":\"llama\",\"num_key_value_heads\":3," + base + "}",
             std::string("{\"model_type\":\"llama\",\"hidden_size\":64}"),
             std::string("[]"),
         })
        EXPECT_THROW(parse_config(bad), std::runtime_error) << bad;
}

// A byte-level vocabulary of a few merges: "Ġ" is the space, as the byte mapping shows it.
Tokenizer small_tokenizer() {
    // Ids are handed out in order: 0 and 1 for the chat marks, which "added_tokens" below repeats,
    // 2 to 257 for the single bytes, and from 258 on for the merged pieces.
    nlohmann::json vocab = nlohmann::json::object();
    int id = 0;
    for (const char* t : {"<|im_start|>", "<|im_end|>"}) vocab[t] = id++;
    // Every byte as its printable character: the printable Latin-1 bytes as themselves, the rest from 256 on.
    for (int b = 0, extra = 0; b < 256; ++b) {
        // The 68 bytes not kept are numbered from 256 in byte order. The space, byte 32, comes
        // after 32 others and so becomes 288, U+0120, the "Ġ".
        const bool kept = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174);
        const unsigned cp = kept ? static_cast<unsigned>(b) : 256u + static_cast<unsigned>(extra++);
        // No code point here goes above 323, so two UTF-8 bytes are enough: U+0120 gives C4 A0,
        // the bytes written out in the merges below.
        std::string s = cp < 0x80 ? std::string(1, static_cast<char>(cp))
                                  : std::string{static_cast<char>(0xC0 | (cp >> 6)),
                                                static_cast<char>(0x80 | (cp & 0x3F))};
        if (!vocab.contains(s)) vocab[s] = id++;
    }
    for (const char* t :
         {"he", "ll", "hell", "hello", "\xc4\xa0w", "\xc4\xa0wor", "ld", "\xc4\xa0world", "'s"})
        vocab[t] = id++;
    // nlohmann makes an object of a braced list whose elements are all pairs led by a string, and
    // an array of other lists, so the nesting of braces matters. The order of the merges is their
    // rank: "hello" grows through "he", "ll" and "hell".
    const nlohmann::json j = {
        {"added_tokens",
         {{{"id", 0}, {"content", "<|im_start|>"}, {"special", true}},
          {{"id", 1}, {"content", "<|im_end|>"}, {"special", true}}}},
        {"normalizer", nullptr},
        {"pre_tokenizer",
         {{"type", "Sequence"},
          {"pretokenizers",
           {{{"type", "Digits"}, {"individual_digits", true}},
            {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}}}}},
        {"model",
         {{"type", "BPE"},
          {"vocab", vocab},
          {"merges",
           {"h e", "l l", "he ll", "hell o", "\xc4\xa0 w", "\xc4\xa0w o", "\xc4\xa0wo r", "l d",
            "\xc4\xa0wor ld", "' s"}}}}};
    return Tokenizer::from_json(j.dump());
}

TEST(LmFormats, TokenizerSplitsLikeTheBytePatternAndRoundTrips) {
    const Tokenizer t = small_tokenizer();
    // The pieces are plain text, before the byte mapping and the merges. A line break cannot lead
    // a word as a space can, so "\n\n" before "c" gives two pieces of its own.
    const std::vector<std::pair<std::string, std::vector<std::string>>> splits = {
        {"hello world", {"hello", " world"}},
        {"it's 2024!",
         {"it", "'s", " ", "2", "0", "2", "4", "!"}},            // every digit alone, the space left behind
        {"a  b\n\nc ", {"a", " ", " b", "\n", "\n", "c", " "}},  // a space run leaves its last for the word
        {"caf\xc3\xa9, ok?", {"caf\xc3\xa9", ",", " ok", "?"}},
    };
    for (const auto& [text, want] : splits) EXPECT_EQ(t.pre_split(text), want) << text;

    // The marks are found in the text and taken whole, so four ids come out and not one for each
    // character of a mark.
    const auto ids = t.encode("<|im_start|>hello world<|im_end|>");
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids[1], t.id_of("hello"));
    EXPECT_EQ(ids[2], t.id_of("\xc4\xa0world"));
    EXPECT_EQ(ids.back(), 1);
    // By default decode leaves the special tokens out; with true it writes them too.
    EXPECT_EQ(t.decode(ids), "hello world");
    EXPECT_EQ(t.decode(ids, true), "<|im_start|>hello world<|im_end|>");
    // The accented letter and the emoji have no merges, so they are encoded byte by byte and
    // decode has to join the bytes again.
    for (const std::string text : {"caf\xc3\xa9 w\n", "x = 10; y's", "\xf0\x9f\x8c\x8a!"})
        EXPECT_EQ(t.decode(t.encode(text)), text) << text;
    EXPECT_TRUE(t.is_special(0));
    EXPECT_FALSE(t.is_special(t.id_of("hello")));
}

TEST(LmFormats, ChatPromptHasTheTunedLayout) {
    // With no system message in the list, the second argument supplies one. The prompt ends in an
    // open assistant turn, without an end mark, for the model to continue.
    EXPECT_EQ(
        chat_prompt({{"user", "Hi"}}, "Be brief."),
        "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nHi<|im_end|>\n<|im_start|>assistant\n");
    // A system message in the list wins, and the second argument does not appear.
    EXPECT_EQ(
        chat_prompt({{"system", "S"}, {"user", "Q"}, {"assistant", "A"}, {"user", "R"}}, "unused"),
        "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nQ<|im_end|>\n<|im_start|>assistant\nA<|im_end|>\n"
        "<|im_start|>user\nR<|im_end|>\n<|im_start|>assistant\n");
}

}  // namespace
}  // namespace ambrel::lm
