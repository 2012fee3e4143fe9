// Published checkpoints: a folder with config.json, model.safetensors, the tokenizer's files
// (vocab.json, added_tokens.json or tokenizer.json, generation_config.json) and
// preprocessor_config.json, as the model hub serves them. The weights are renamed to our layout and
// converted into our own model file's form (matrices f16 or q8_0, the rest f32), the mel filters
// made as the feature extractor defines them and the special tokens read from the tokenizer's files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/whisper/ggml_file.h"
#include "engines/whisper/model.h"

namespace ambrel::whisper {

// A folder: what load_checkpoint() is for (a file is one of our own model files).
bool is_checkpoint(const std::string& path);

struct Converted {
    std::vector<std::uint8_t> file;  // a model file in our own format
    Specials specials;               // as the tokenizer's files name them
};

// Reads and checks the whole checkpoint; `matrices` is DType::F16 or DType::Q8_0 (a matrix whose rows
// do not split into q8_0 blocks stays f16). Throws ModelError naming the file and what is wrong with it.
Converted convert_checkpoint(const std::string& folder, DType matrices);

// The checkpoint at f16, held in memory.
std::shared_ptr<const Model> load_checkpoint(const std::string& folder);

// The special tokens of a checkpoint whose tokenizer's files give these (token, id) pairs.
Specials specials_from(const std::vector<std::pair<std::string, int>>& tokens, int n_vocab, bool multilingual,
                       const std::string& what);

// Converts the checkpoint into a model file of our own at `path`, loaded again to check it. Our file
// derives the special tokens from the vocabulary's size: a checkpoint that lays them out otherwise is
// refused (it still loads as a folder).
void save_checkpoint_as(const std::string& folder, DType matrices, const std::string& path);

// Writes a model file in our own format at `path` (through a temporary file, renamed when whole).
void write_model_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace ambrel::whisper
