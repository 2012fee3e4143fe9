// A safetensors checkpoint read in place: an 8-byte little-endian header length, a JSON header naming
// each tensor's dtype, shape and byte range, then the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engines/whisper/mapped_file.h"

namespace ambrel::lm {

enum class DType { F32, F16, BF16 };

struct Tensor {
    DType dtype = DType::F32;
    std::vector<std::int64_t> shape;
    const std::uint8_t* data = nullptr;
    std::size_t bytes = 0;

    std::int64_t elements() const;
    // Element i as a float, whatever the stored type.
    float at(std::size_t i) const;
    // Elements [from, from + n) as floats.
    void to_f32(std::size_t from, std::size_t n, float* out) const;
};

class SafeTensors {
  public:
    // Throws std::runtime_error naming the file and what is wrong with it.
    explicit SafeTensors(const std::string& path);

    bool has(const std::string& name) const { return tensors_.count(name) != 0; }
    // Throws when the tensor is missing.
    const Tensor& get(const std::string& name) const;
    const std::map<std::string, Tensor>& all() const { return tensors_; }

  private:
    std::unique_ptr<whisper::MappedFile> file_;
    std::map<std::string, Tensor> tensors_;
};

}  // namespace ambrel::lm
