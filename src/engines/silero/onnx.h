// The float initializer tensors (the weights) of an ONNX model file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::silero {

struct Tensor {
    std::vector<std::int64_t> dims;
    std::vector<float> data;
};

// Every 32-bit float initializer of the model's main graph, by name. Initializers of other
// element types are skipped. Throws std::runtime_error when the bytes are not such a model.
std::map<std::string, Tensor> parse_initializers(std::string_view model_bytes);
// The same from a file; the error names the file.
std::map<std::string, Tensor> read_initializers(const std::filesystem::path& file);

}  // namespace ambrel::silero
