// The byte-level BPE tokenizer of a checkpoint's tokenizer.json: added (special) tokens matched as
// written, the digit and GPT-2 pre-splits, merges by rank, and bytes shown as printable characters.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ambrel::lm {

class Tokenizer {
  public:
    // Reads tokenizer.json text; throws std::runtime_error for a model or pre-tokenizer it does not know.
    static Tokenizer from_json(const std::string& json_text);

    std::vector<int> encode(const std::string& text) const;
    // The text of the tokens; special tokens are left out unless `special` is set.
    std::string decode(const std::vector<int>& ids, bool special = false) const;
    // The id of a token written as it is in the vocabulary or the added tokens, -1 when there is none.
    int id_of(const std::string& token) const;
    bool is_special(int id) const;
    int size() const { return static_cast<int>(pieces_.size()); }

    // The pre-split alone (for tests): the pieces BPE sees, before the byte mapping.
    std::vector<std::string> pre_split(const std::string& text) const;

  private:
    void bpe(const std::string& piece, std::vector<int>& out) const;

    std::unordered_map<std::string, int> vocab_;
    std::unordered_map<std::string, int> ranks_;  // "left right" -> rank
    std::vector<std::string> pieces_;             // id -> token text
    std::vector<std::pair<std::string, int>> added_;
    std::vector<bool> special_;
    bool split_digits_ = false;
    mutable std::unordered_map<std::string, std::vector<int>> cache_;
};

}  // namespace ambrel::lm
