/*
 * Reads a container made of an 8-byte length, a JSON header of that length and then the raw tensor
 * data. The parser checks each header entry's type, shape and byte range against the data present,
 * then checks the ranges against one another. It returns views by name that point into the
 * caller's bytes, so those must outlive the map. safe_value then reads single elements of a view
 * as floats.
 */
#include "engines/whisper/safetensors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

#include "engines/whisper/fp16.h"
#include "engines/whisper/ggml_file.h"

namespace ambrel::whisper {

namespace {

constexpr std::uint64_t MAX_HEADER = std::uint64_t{100} << 20;  // the format's own limit
constexpr std::size_t MAX_DIMS = 8;

[[noreturn]] void fail(const std::string& what, const std::string& why) {
    throw ModelError("checkpoint file " + what + ": " + why);
}

std::size_t element_bytes(SafeType t) { return t == SafeType::F32 ? 4 : 2; }

}  // namespace

// An empty shape gives 1, a scalar; a size of zero gives 0.
std::int64_t SafeTensor::elements() const {
    std::int64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

// The index is not checked, so callers keep it below elements(). Values are copied out bytewise
// because the data need not be aligned.
float safe_value(const SafeTensor& t, std::size_t i) {
    switch (t.type) {
        case SafeType::F32: {
            float v;
            std::memcpy(&v, t.data + 4 * i, 4);
            return v;
        }
        case SafeType::F16: return half_to_float(load_u16(t.data + 2 * i));
        case SafeType::BF16: {
            // BF16 is the upper half of an fp32 value, so a shift restores it: 0x3F80 becomes
            // 0x3F800000, which is 1.0.
            const std::uint32_t bits = static_cast<std::uint32_t>(load_u16(t.data + 2 * i)) << 16;
            float v;
            std::memcpy(&v, &bits, 4);
            return v;
        }
    }
    return 0.0f;
}

std::map<std::string, SafeTensor> parse_safetensors(const std::uint8_t* data, std::size_t size, const std::string& what) {
    if (size < 8) fail(what, "truncated: " + std::to_string(size) + " bytes, shorter than the header length");
    std::uint64_t n = 0;
    // The length is little-endian; going from the last byte down gives the same number on any
    // host.
    for (int i = 7; i >= 0; --i) n = n << 8 | data[i];
    if (n > MAX_HEADER) fail(what, "header length " + std::to_string(n) + " is not plausible (damaged file?)");
    // Subtracting from size cannot wrap after the first check, and the casts and pointer steps
    // below rely on n fitting.
    if (n > size - 8)
        fail(what, "truncated: the header needs " + std::to_string(n) + " bytes, the file has " + std::to_string(size - 8) +
                       " after the length");
    nlohmann::json head;
    try {
        head = nlohmann::json::parse(reinterpret_cast<const char*>(data) + 8, reinterpret_cast<const char*>(data) + 8 + n);
    } catch (const nlohmann::json::exception& e) {
        fail(what, std::string("the header is not JSON (") + e.what() + ")");
    }
    if (!head.is_object()) fail(what, "the header is not a JSON object");
    const std::uint8_t* body = data + 8 + n;
    const std::size_t body_size = size - 8 - static_cast<std::size_t>(n);

    std::map<std::string, SafeTensor> out;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (auto it = head.begin(); it != head.end(); ++it) {
        if (it.key() == "__metadata__") continue;
        const std::string& name = it.key();
        const nlohmann::json& e = it.value();
        auto bad = [&](const std::string& why) { fail(what, "tensor " + name + ": " + why); };
        if (!e.is_object() || !e.contains("dtype") || !e.contains("shape") || !e.contains("data_offsets"))
            bad("its entry lacks dtype, shape or data_offsets");
        // Indexing a const JSON object needs the key to exist, so the contains checks must come
        // first.
        const nlohmann::json &dt = e["dtype"], &shape = e["shape"], &off = e["data_offsets"];
        if (!dt.is_string()) bad("dtype is not a string");
        SafeTensor t;
        const std::string d = dt.get<std::string>();
        if (d == "F32") t.type = SafeType::F32;
        else if (d == "F16") t.type = SafeType::F16;
        else if (d == "BF16") t.type = SafeType::BF16;
        else bad("dtype " + d + " is not supported (F32, F16 and BF16 are)");
        if (!shape.is_array() || shape.size() > MAX_DIMS) bad("shape is not a list of at most 8 sizes");
        std::uint64_t count = 1;
        for (const auto& s : shape) {
            if (!s.is_number_unsigned()) bad("shape holds " + s.dump() + ", not a size");
            const std::uint64_t v = s.get<std::uint64_t>();
            // Dividing tests the product before it is formed: with count at 2^30, a size of 2^11
            // is refused because 2^30 exceeds 2^29. A zero size skips the division. Keeping count
            // within 2^40 also means the byte count below cannot overflow.
            if (v > (std::uint64_t{1} << 40) || (v && count > (std::uint64_t{1} << 40) / v)) bad("shape is too large");
            count *= v;
            t.shape.push_back(static_cast<std::int64_t>(v));
        }
        if (!off.is_array() || off.size() != 2 || !off[0].is_number_unsigned() || !off[1].is_number_unsigned())
            bad("data_offsets is not a pair of offsets");
        const std::uint64_t a = off[0].get<std::uint64_t>(), b = off[1].get<std::uint64_t>();
        // Offsets count from the end of the header, not from the start of the file.
        if (a > b || b > body_size)
            bad("its bytes " + std::to_string(a) + ".." + std::to_string(b) + " lie outside the file's " +
                std::to_string(body_size) + " bytes of data (truncated?)");
        if (b - a != count * element_bytes(t.type))
            bad("holds " + std::to_string(b - a) + " bytes, its shape and dtype need " +
                std::to_string(count * element_bytes(t.type)));
        t.data = body + a;
        t.bytes = static_cast<std::size_t>(b - a);
        // Empty tensors own no bytes and are left out: (4, 4) sorted after (0, 8) would otherwise
        // be reported as an overlap.
        if (t.bytes) ranges.emplace_back(static_cast<std::size_t>(a), static_cast<std::size_t>(b));
        out.emplace(name, std::move(t));
    }
    // Once sorted by start, comparing neighbours is enough to find an overlap. (0, 16) and (16,
    // 24) may touch, while (0, 16) and (12, 24) fail; gaps are accepted.
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second) fail(what, "two tensors share bytes (damaged header)");
    return out;
}

}  // namespace ambrel::whisper
