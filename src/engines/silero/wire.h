// Reader of the protobuf wire format: the fields of one message, one at a time.
#pragma once

#include <cstdint>
#include <string_view>

namespace ambrel::silero {

enum class WireType : int { VARINT = 0, FIXED64 = 1, BYTES = 2, FIXED32 = 5 };

struct Field {
    std::uint32_t number = 0;
    WireType type = WireType::VARINT;
    std::uint64_t value = 0;  // VARINT, FIXED64 and FIXED32 fields
    std::string_view bytes;   // BYTES fields: a string, a nested message or a packed run
};

class Wire {
  public:
    explicit Wire(std::string_view message) : data_(message) {}
    // The next field, or false at the end of the message. Throws std::runtime_error on
    // malformed input (a truncated field, an unknown wire type, a varint over 64 bits).
    bool next(Field& field);
    // The varints of a packed repeated field (or of a single unpacked one).
    static bool next_varint(std::string_view& run, std::uint64_t& value);

  private:
    std::string_view data_;
};

}  // namespace ambrel::silero
