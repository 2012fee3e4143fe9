/*
 * Splits a protobuf message into its fields. The reader holds a view of the bytes still unread,
 * and the helpers shorten that view as they decode, so a call to next continues where the last one
 * stopped. Nested messages and packed runs come back as views into the same bytes, which must
 * therefore outlive them.
 */
#include "engines/silero/wire.h"

#include <cstring>
#include <stdexcept>

namespace ambrel::silero {

namespace {

// Seven bits per byte, lowest group first, with the top bit set while more follow: AC 02 gives 44
// + (2 << 7) = 300.
std::uint64_t read_varint(std::string_view& data) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (data.empty()) throw std::runtime_error("protobuf: truncated varint");
        auto byte = static_cast<std::uint8_t>(data.front());
        data.remove_prefix(1);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    // Reached when ten bytes in a row have the top bit set.
    throw std::runtime_error("protobuf: varint longer than 64 bits");
}

// The size may be at most 8, the length of the buffer.
std::uint64_t read_fixed(std::string_view& data, std::size_t size) {
    if (data.size() < size) throw std::runtime_error("protobuf: truncated fixed-size field");
    unsigned char bytes[8] = {};
    std::memcpy(bytes, data.data(), size);
    data.remove_prefix(size);
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = (value << 8) | bytes[i];  // little-endian on the wire
    return value;
}

}  // namespace

bool Wire::next(Field& field) {
    if (data_.empty()) return false;
    // The low three bits are the wire type and the rest is the field number: 0x0A is field 1, type
    // 2.
    std::uint64_t key = read_varint(data_);
    field.number = static_cast<std::uint32_t>(key >> 3);
    // Cleared so that a reused Field carries nothing over from the previous one.
    field.bytes = {};
    field.value = 0;
    switch (key & 7) {
        case 0:
            field.type = WireType::VARINT;
            field.value = read_varint(data_);
            break;
        case 1:
            field.type = WireType::FIXED64;
            field.value = read_fixed(data_, 8);
            break;
        case 2: {
            field.type = WireType::BYTES;
            std::uint64_t length = read_varint(data_);
            // Compared at 64 bits, before the casts below could shorten a huge length.
            if (length > data_.size())
                throw std::runtime_error("protobuf: field runs past the end of its message");
            field.bytes = data_.substr(0, static_cast<std::size_t>(length));
            data_.remove_prefix(static_cast<std::size_t>(length));
            break;
        }
        case 5:
            field.type = WireType::FIXED32;
            field.value = read_fixed(data_, 4);
            break;
        default:
            throw std::runtime_error("protobuf: unsupported wire type " + std::to_string(key & 7));
    }
    if (field.number == 0) throw std::runtime_error("protobuf: field number 0");
    return true;
}

// Takes one value off the front of the caller's view: 03 8E 02 yields 3, then 270, then false.
bool Wire::next_varint(std::string_view& run, std::uint64_t& value) {
    if (run.empty()) return false;
    value = read_varint(run);
    return true;
}

}  // namespace ambrel::silero
