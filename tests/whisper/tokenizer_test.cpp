// The tokenizer against the GPT-2 vocabulary (the same 50,256 text tokens as the English models):
// known ids, agreement with merge-list BPE, and byte-exact decoding.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "whisper/support.h"
#include "engines/whisper/tokenizer.h"

namespace ambrel::whisper {
namespace {

// GPT-2's printable stand-ins for bytes, back to the bytes.
std::map<std::string, unsigned char> byte_decoder() {
    std::vector<int> bs;
    for (int c = '!'; c <= '~'; ++c) bs.push_back(c);
    for (int c = 0xa1; c <= 0xac; ++c) bs.push_back(c);
    for (int c = 0xae; c <= 0xff; ++c) bs.push_back(c);
    std::vector<int> cs = bs;
    int extra = 0;
    for (int b = 0; b < 256; ++b)
        if (std::find(bs.begin(), bs.end(), b) == bs.end()) {
            bs.push_back(b);
            cs.push_back(256 + extra++);
        }
    std::map<std::string, unsigned char> out;
    for (std::size_t i = 0; i < bs.size(); ++i) {
        int c = cs[i];
        std::string u = c < 0x80 ? std::string(1, static_cast<char>(c))
                                 : std::string{static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f))};
        out[u] = static_cast<unsigned char>(bs[i]);
    }
    return out;
}

std::string to_bytes(const std::string& printable, const std::map<std::string, unsigned char>& dec) {
    std::string out;
    for (std::size_t i = 0; i < printable.size();) {
        std::size_t len = (static_cast<unsigned char>(printable[i]) & 0x80) ? 2 : 1;
        out += static_cast<char>(dec.at(printable.substr(i, len)));
        i += len;
    }
    return out;
}

struct Gpt2 {
    std::vector<std::string> vocab;                    // bytes by id
    std::map<std::pair<std::string, std::string>, int> merges;  // in bytes
};

const Gpt2& gpt2() {
    static const Gpt2 g = [] {
        Gpt2 r;
        std::ifstream ej(test::vocab_dir() / "encoder.json");
        if (!ej) throw std::runtime_error("the GPT-2 vocabulary is missing: run scripts/bootstrap");
        auto j = nlohmann::json::parse(ej);
        auto dec = byte_decoder();
        r.vocab.resize(50256);
        for (auto& [k, v] : j.items())
            if (v.get<int>() < 50256) r.vocab[static_cast<std::size_t>(v.get<int>())] = to_bytes(k, dec);
        std::ifstream mf(test::vocab_dir() / "vocab.bpe");
        std::string line;
        std::getline(mf, line);  // version line
        int rank = 0;
        while (std::getline(mf, line)) {
            std::istringstream ss(line);
            std::string a, b;
            if (ss >> a >> b) r.merges[{to_bytes(a, dec), to_bytes(b, dec)}] = rank++;
        }
        return r;
    }();
    return g;
}

// BPE by the merge list, on our pre-split pieces.
std::vector<int> merge_list_encode(const std::string& text, const Tokenizer& tok) {
    std::vector<int> out;
    for (const std::string& piece : pretokenize(text)) {
        std::vector<std::string> w;
        for (char c : piece) w.emplace_back(1, c);
        for (;;) {
            int best = INT_MAX;
            std::size_t at = 0;
            for (std::size_t i = 0; i + 1 < w.size(); ++i) {
                auto it = gpt2().merges.find({w[i], w[i + 1]});
                if (it != gpt2().merges.end() && it->second < best) {
                    best = it->second;
                    at = i;
                }
            }
            if (best == INT_MAX) break;
            w[at] += w[at + 1];
            w.erase(w.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        }
        for (auto& p : w) out.push_back(tok.id(p));
    }
    return out;
}

const char* CORPUS[] = {
    "Hello world",
    " Hello, world! It's a test; we'll see what they've done.",
    "Ambrel, Tevrin, Kubernetes, GitHub, PostgreSQL, O'Brien",
    "Numbers 1234567 and 3.14159, dates 2024-05-06, times 10:45pm",
    "  two  spaces,\ttabs\nand\n\nnew lines   ",
    "Zo\xc3\xab, Fran\xc3\xa7ois, M\xc3\xbcller, na\xc3\xafve caf\xc3\xa9",
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xce\xb1\xce\xb2\xce\xb3 \xf0\x9f\x98\x80!",
    "<|endoftext|> ((brackets)) [[wiki]] {{template}} -- --- ...",
    "I'M SHOUTING, don't you're can't I'd",
};

TEST(Tokenizer, KnownStringsGiveTheirGpt2Ids) {
    Tokenizer tok(gpt2().vocab);
    EXPECT_EQ(tok.encode("Hello world"), (std::vector<int>{15496, 995}));
    EXPECT_EQ(tok.encode(" "), std::vector<int>{220});
    EXPECT_EQ(tok.encode("<|endoftext|>"), (std::vector<int>{27, 91, 437, 1659, 5239, 91, 29}));
    for (const char* s : CORPUS) EXPECT_EQ(tok.encode(s), merge_list_encode(s, tok)) << s;
}

TEST(Tokenizer, EveryIdDecodesToItsBytesAndTextRoundTrips) {
    Tokenizer tok(gpt2().vocab);
    for (int i = 0; i < 50256; ++i) ASSERT_EQ(tok.bytes({i}), gpt2().vocab[static_cast<std::size_t>(i)]) << i;
    for (const char* s : CORPUS) EXPECT_EQ(tok.decode(tok.encode(s)), s);
    // A character split across tokens is whole only when all its tokens are there.
    const std::vector<int> emoji = tok.encode("\xf0\x9f\x98\x80");
    ASSERT_GT(emoji.size(), 1u);
    EXPECT_EQ(tok.decode({emoji.begin(), emoji.end() - 1}), "\xef\xbf\xbd");
    EXPECT_EQ(tok.decode(emoji), "\xf0\x9f\x98\x80");
    EXPECT_EQ(tok.decode({99999, -1}), "");
}

TEST(Tokenizer, SplitsLikeTheGpt2Pattern) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"Hello world", {"Hello", " world"}},
        {"don't stop", {"don", "'t", " stop"}},
        {"a  b", {"a", " ", " b"}},
        {"a\n\nb", {"a", "\n", "\n", "b"}},
        {"end   ", {"end", "   "}},
        {"x1 22", {"x", "1", " 22"}},
        {"hi!? ok", {"hi", "!?", " ok"}},
        {"caf\xc3\xa9 \xc3\xa9t\xc3\xa9", {"caf\xc3\xa9", " \xc3\xa9t\xc3\xa9"}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(pretokenize(text), want) << text;
}

}  // namespace
}  // namespace ambrel::whisper
