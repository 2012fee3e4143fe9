// The safetensors file: an 8-byte little-endian header length, a JSON header naming each tensor's
// dtype, shape and byte range, then the raw tensors. Every range is checked against the file; the
// data is not copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ambrel::whisper {

enum class SafeType { F32, F16, BF16 };

struct SafeTensor {
    SafeType type = SafeType::F32;
    std::vector<std::int64_t> shape;  // outermost first, as PyTorch gives it
    const std::uint8_t* data = nullptr;
    std::size_t bytes = 0;
    std::int64_t elements() const;
};

// Tensors by name. Throws ModelError naming `what` on any fault: a header that is cut short, not JSON
// or not an object of tensors, an unknown dtype, a shape that disagrees with its bytes, a range
// outside the file or overlapping another.
std::map<std::string, SafeTensor> parse_safetensors(const std::uint8_t* data, std::size_t size, const std::string& what);

// Value i of a tensor as f32.
float safe_value(const SafeTensor& t, std::size_t i);

}  // namespace ambrel::whisper
