/*
 * Reads a safetensors checkpoint in place, checking its header once so that later reads need no
 * parsing. The constructor takes the header length, parses the JSON and checks each entry's type,
 * shape and byte range before storing a Tensor in tensors_. Lookups hand out those entries, and
 * their values are widened to floats on demand. A Tensor only points into the data of file_, so it
 * must not outlive its SafeTensors.
 */
#include "engines/lm/safetensors.h"

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engines/whisper/fp16.h"

namespace ambrel::lm {

namespace {

constexpr std::uint64_t MAX_HEADER = 100u << 20;

std::size_t size_of(DType t) {
    return t == DType::F32 ? 4 : 2;
}

// A bfloat16 is the upper half of an fp32, so widening appends 16 zero bits: 0x3F80 becomes
// 0x3F800000, which is 1.0.
float bf16_to_float(std::uint16_t h) {
    std::uint32_t bits = static_cast<std::uint32_t>(h) << 16;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

// An empty shape is a scalar and gives 1; a zero dimension gives 0.
std::int64_t Tensor::elements() const {
    std::int64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

// The caller keeps i below elements(). memcpy is used because the header may place a tensor at an
// unaligned offset.
float Tensor::at(std::size_t i) const {
    switch (dtype) {
        case DType::F32: {
            float f;
            std::memcpy(&f, data + 4 * i, sizeof f);
            return f;
        }
        case DType::F16:
            return whisper::half_to_float(whisper::load_u16(data + 2 * i));
        case DType::BF16:
            return bf16_to_float(whisper::load_u16(data + 2 * i));
    }
    return 0.0f;
}

void Tensor::to_f32(std::size_t from, std::size_t n, float* out) const {
    for (std::size_t i = 0; i < n; ++i) out[i] = at(from + i);
}

SafeTensors::SafeTensors(const std::string& path) : file_(std::make_unique<whisper::MappedFile>(path)) {
    const auto bad = [&path](const std::string& why) { return std::runtime_error(path + ": " + why); };
    const std::uint8_t* p = file_->data();
    const std::size_t size = file_->size();
    if (size < 8) throw bad("too short for a safetensors file");
    std::uint64_t n = 0;
    // Goes from the last byte down, so the first byte ends up lowest whatever the host's byte
    // order.
    for (int i = 7; i >= 0; --i) n = n << 8 | p[i];
    if (n > MAX_HEADER || n > size - 8) throw bad("header length out of range");
    nlohmann::json head;
    try {
        head = nlohmann::json::parse(p + 8, p + 8 + n);
    } catch (const std::exception& e) {
        throw bad(std::string("header is not JSON: ") + e.what());
    }
    if (!head.is_object()) throw bad("header is not an object");
    const std::uint8_t* base = p + 8 + n;
    const std::size_t data_size = size - 8 - n;
    for (auto it = head.begin(); it != head.end(); ++it) {
        if (it.key() == "__metadata__") continue;
        const auto& t = it.value();
        if (!t.is_object() || !t.contains("dtype") || !t.contains("shape") || !t.contains("data_offsets"))
            throw bad("tensor " + it.key() + " lacks dtype, shape or offsets");
        Tensor out;
        const std::string dtype = t["dtype"].is_string() ? t["dtype"].get<std::string>() : "";
        if (dtype == "F32")
            out.dtype = DType::F32;
        else if (dtype == "F16")
            out.dtype = DType::F16;
        else if (dtype == "BF16")
            out.dtype = DType::BF16;
        else
            throw bad("tensor " + it.key() + " has unsupported dtype " + dtype);
        const auto& shape = t["shape"];
        const auto& off = t["data_offsets"];
        if (!shape.is_array() || !off.is_array() || off.size() != 2 || !off[0].is_number_unsigned() ||
            !off[1].is_number_unsigned())
            throw bad("tensor " + it.key() + " has a malformed shape or offsets");
        std::uint64_t elements = 1;
        for (const auto& d : shape) {
            if (!d.is_number_unsigned()) throw bad("tensor " + it.key() + " has a malformed shape");
            const std::uint64_t v = d.get<std::uint64_t>();
            // Tested before multiplying, which keeps the product below 2^42, so the byte count
            // compared below cannot overflow 64 bits either. A zero v must skip the division.
            if (v != 0 && elements > std::numeric_limits<std::uint32_t>::max() / v * 1024)
                throw bad("tensor " + it.key() + " is too large");
            elements *= v;
            out.shape.push_back(static_cast<std::int64_t>(v));
        }
        const std::uint64_t begin = off[0].get<std::uint64_t>(), end = off[1].get<std::uint64_t>();
        // Offsets count from base, and begin > end comes first so that end - begin cannot wrap. An
        // F16 tensor of shape [2, 3] needs 6 * 2 = 12 bytes: [0, 12] passes, [0, 24] is refused.
        if (begin > end || end > data_size || end - begin != elements * size_of(out.dtype))
            throw bad("tensor " + it.key() + " lies outside the file or disagrees with its shape");
        out.data = base + begin;
        out.bytes = static_cast<std::size_t>(end - begin);
        tensors_.emplace(it.key(), std::move(out));
    }
}

const Tensor& SafeTensors::get(const std::string& name) const {
    auto it = tensors_.find(name);
    if (it == tensors_.end()) throw std::runtime_error("the checkpoint has no tensor " + name);
    return it->second;
}

}  // namespace ambrel::lm
