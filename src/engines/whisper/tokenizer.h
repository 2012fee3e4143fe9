// Byte-level BPE over the model's vocabulary: a pair is merged when the joined bytes are a token,
// lowest rank first; text splits into words, numbers, punctuation and spaces before merging.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ambrel::whisper {

class Tokenizer {
public:
    // vocab: token bytes in rank order (id = rank).
    explicit Tokenizer(std::vector<std::string> vocab);

    std::vector<int> encode(std::string_view text) const;
    // The bytes of the tokens joined (ids outside the vocabulary give nothing); may end mid-character.
    std::string bytes(const std::vector<int>& ids) const;
    // bytes() made valid UTF-8 (broken sequences become U+FFFD).
    std::string decode(const std::vector<int>& ids) const;
    int size() const { return static_cast<int>(vocab_.size()); }
    // The id of a token's exact bytes, or -1.
    int id(std::string_view token) const;

private:
    void bpe(std::string_view piece, std::vector<int>& out) const;
    std::vector<std::string> vocab_;
    std::unordered_map<std::string, int> ids_;
};

// The split of text into pieces before merging (exposed for tests).
std::vector<std::string> pretokenize(std::string_view text);
// Replaces invalid UTF-8 with U+FFFD.
std::string valid_utf8(std::string_view s);

}  // namespace ambrel::whisper
