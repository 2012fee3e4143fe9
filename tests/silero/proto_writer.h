// Builds protobuf messages for tests of the model reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ambrel::test {

// Emits seven bits at a time, lowest first, with the high bit set on each byte that has a
// successor: 300 becomes AC 02. The do-while makes zero come out as one 00 byte, not as nothing.
inline std::string varint(std::uint64_t v) {
    std::string out;
    do {
        auto byte = static_cast<char>(v & 0x7F);
        v >>= 7;
        if (v) byte = static_cast<char>(byte | 0x80);
        out += byte;
    } while (v);
    return out;
}
inline std::string key(std::uint32_t field, int wire) {
    // The wire type fills the low three bits under the field number: field 1 with type 2 gives 0A.
    return varint(std::uint64_t{field} << 3 | static_cast<unsigned>(wire));
}
inline std::string field_varint(std::uint32_t f, std::uint64_t v) {
    return key(f, 0) + varint(v);
}
inline std::string field_bytes(std::uint32_t f, const std::string& b) {
    return key(f, 2) + varint(b.size()) + b;
}
inline std::string field_fixed32(std::uint32_t f, float v) {
    // Copies the float's bytes in machine order, which matches the wire format on little-endian
    // hosts.
    std::string b(4, '\0');
    std::memcpy(b.data(), &v, 4);
    return key(f, 5) + b;
}
inline std::string floats_bytes(const std::vector<float>& v) {
    std::string b(v.size() * 4, '\0');
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

}  // namespace ambrel::test
