// The ggml Whisper model file: header, mel filters, vocabulary and tensors, parsed from bytes with
// every read bounds-checked. Tensor data is not copied: views point into the given bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ambrel::whisper {

// A model file that cannot be used; the message says where and why.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint32_t GGML_MAGIC = 0x67676d6c;
inline constexpr int QK8_0 = 32;          // values per q8_0 block
inline constexpr int Q8_0_BLOCK_BYTES = 34;  // fp16 scale + 32 int8

enum class DType : int { F32 = 0, F16 = 1, Q8_0 = 8 };
const char* dtype_name(DType t);

struct HParams {
    int n_vocab = 0, n_audio_ctx = 0, n_audio_state = 0, n_audio_head = 0, n_audio_layer = 0;
    int n_text_ctx = 0, n_text_state = 0, n_text_head = 0, n_text_layer = 0, n_mels = 0;
    int ftype = 0;
};

struct TensorView {
    std::string name;
    DType type = DType::F32;
    std::vector<std::int64_t> dims;  // innermost first
    const std::uint8_t* data = nullptr;
    std::size_t bytes = 0;
    std::int64_t elements() const;
};

struct GgmlFile {
    HParams hp;
    int filter_rows = 0, filter_cols = 0;  // n_mel x n_fft bins
    std::vector<float> filters;            // row-major [n_mel][n_fft]
    std::vector<std::string> vocab;        // token bytes in rank order
    std::map<std::string, TensorView> tensors;
};

// Parses the whole file; throws ModelError naming `what` (usually the path) on any fault.
GgmlFile parse_ggml(const std::uint8_t* data, std::size_t size, const std::string& what);

}  // namespace ambrel::whisper
