// The protobuf wire reader and the ONNX initializer reader, on hand-built messages.
#include <gtest/gtest.h>

#include "engines/silero/model.h"
#include "engines/silero/onnx.h"
#include "engines/silero/wire.h"
#include "silero/proto_writer.h"

using namespace ambrel;
using namespace ambrel::test;

TEST(Wire, ReadsEachWireType) {
    std::string fixed64 = key(3, 1) + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    // Takes the limits along: the second value fills all 64 bits and needs a ten-byte varint, and
    // 536870911 is 2^29 - 1, the highest field number protobuf allows.
    std::string msg = field_varint(1, 300) + field_varint(2, ~std::uint64_t{0}) + fixed64 +
                      field_bytes(4, "abc") + field_fixed32(536870911, 1.5f);
    silero::Wire w(msg);
    silero::Field f;
    ASSERT_TRUE(w.next(f));
    EXPECT_EQ(f.number, 1u);
    EXPECT_EQ(f.value, 300u);
    ASSERT_TRUE(w.next(f));
    EXPECT_EQ(f.value, ~std::uint64_t{0});
    ASSERT_TRUE(w.next(f));
    EXPECT_EQ(f.type, silero::WireType::FIXED64);
    // The bytes 01 to 08 were written in rising order, so the first one ends up lowest.
    EXPECT_EQ(f.value, 0x0807060504030201u);
    ASSERT_TRUE(w.next(f));
    EXPECT_EQ(f.type, silero::WireType::BYTES);
    EXPECT_EQ(f.bytes, "abc");
    ASSERT_TRUE(w.next(f));
    EXPECT_EQ(f.number, 536870911u);
    EXPECT_EQ(f.type, silero::WireType::FIXED32);
    // A fixed32 field is handed out as its raw bits: 3FC00000 hex is the pattern of 1.5f, and
    // turning it into a float is left to the caller.
    EXPECT_EQ(f.value, 0x3FC00000u);
    // A clean end of the message is reported as false, unlike the malformed input below, which
    // throws.
    EXPECT_FALSE(w.next(f));
}

TEST(Wire, RefusesMalformedMessages) {
    // In the first row, 08 AC 02 loses its last byte, so AC promises a byte that isn't there. In
    // the second, ten FF bytes each promise another, though 64 bits need no more than ten. The
    // length row declares 10 bytes and supplies 3.
    const std::pair<const char*, std::string> cases[] = {
        {"truncated varint", field_varint(1, 300).substr(0, 2)},
        {"varint over 64 bits", key(1, 0) + std::string(10, '\xff') + "\x01"},
        {"bytes past the end", key(2, 2) + varint(10) + "abc"},
        {"truncated fixed32", key(2, 5) + "ab"},
        {"truncated fixed64", key(2, 1) + "abcdefg"},
        {"group wire type", key(2, 3)},
        {"field number 0", key(0, 0) + varint(1)},
    };
    for (const auto& [name, bytes] : cases) {
        silero::Wire w(bytes);
        silero::Field f;
        // Reads to the end, so a reader that took the bad bytes for a normal end would leave the
        // loop without throwing and fail the case.
        EXPECT_THROW(while (w.next(f)){}, std::runtime_error) << name;
    }
}

namespace {

// Writes a TensorProto: dims in field 1, element type in 2 (1 is float, 7 is int64), name in 8.
// The caller supplies the data fields ready encoded, which lets the tests choose among the
// encodings or break one.
std::string tensor(const std::string& name, const std::vector<std::int64_t>& dims,
                   const std::string& data_fields, int type = 1, bool packed_dims = true) {
    std::string t;
    if (packed_dims) {
        std::string run;
        // The cast makes a negative dimension a ten-byte varint, the way protobuf writes negative
        // int64 values; the case with -1 depends on it.
        for (auto d : dims) run += varint(static_cast<std::uint64_t>(d));
        t += field_bytes(1, run);
    } else {
        for (auto d : dims) t += field_varint(1, static_cast<std::uint64_t>(d));
    }
    return t + field_varint(2, static_cast<std::uint64_t>(type)) + field_bytes(8, name) + data_fields;
}

// Wraps the tensors as initializers (field 5) of the graph (field 7). The node, the names and the
// version fields around them are there for the reader to step over.
std::string model_of(const std::vector<std::string>& tensors) {
    std::string graph = field_bytes(1, "a node the reader skips") + field_bytes(2, "main");
    for (const auto& t : tensors) graph += field_bytes(5, t);
    return field_varint(1, 8) + field_bytes(2, "test") + field_bytes(7, graph) +
           field_bytes(8, field_varint(2, 15));
}

}  // namespace

TEST(Onnx, ReadsFloatInitializersInEachEncoding) {
    // Float data may sit in field 9 as raw bytes or in field 4, there either packed into one run
    // or as one fixed32 field per value. Dims come in both forms too: "packed" writes them one
    // field at a time.
    std::string model = model_of({
        tensor("raw", {2, 3}, field_bytes(9, floats_bytes({1, 2, 3, 4, 5, 6}))),
        tensor("packed", {2}, field_bytes(4, floats_bytes({-1.5f, 0.25f})), 1, false),
        tensor("unpacked", {1, 2}, field_fixed32(4, 7.0f) + field_fixed32(4, 8.0f)),
        tensor("scalar", {}, field_bytes(9, floats_bytes({3.0f}))),
        tensor("ints", {2}, field_bytes(7, varint(5) + varint(6)), 7),
    });
    auto t = silero::parse_initializers(model);
    ASSERT_EQ(t.size(), 4u) << "the int64 tensor is skipped";
    EXPECT_EQ(t["raw"].dims, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(t["raw"].data, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(t["packed"].dims, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(t["packed"].data, (std::vector<float>{-1.5f, 0.25f}));
    EXPECT_EQ(t["unpacked"].data, (std::vector<float>{7, 8}));
    // No dims means one element, the product over an empty list.
    EXPECT_EQ(t["scalar"].data, (std::vector<float>{3}));
}

TEST(Onnx, RefusesWhatItCannotRead) {
    // The counts are off by little: dims of 3 with 2 floats, and 5 raw bytes where a float takes
    // 4. Field 14 set to 1 says that the data is kept in another file.
    const std::pair<const char*, std::string> cases[] = {
        {"no graph", field_varint(1, 8)},
        {"count does not match dims", model_of({tensor("t", {3}, field_bytes(9, floats_bytes({1, 2})))})},
        {"raw data not whole floats", model_of({tensor("t", {1}, field_bytes(9, "abcde"))})},
        {"data stored outside", model_of({tensor("t", {1}, field_varint(14, 1))})},
        {"negative dimension", model_of({tensor("t", {-1}, "")})},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_THROW(silero::parse_initializers(bytes), std::runtime_error) << name;
}

TEST(Onnx, ModelNamesAMissingOrMisshapenTensor) {
    std::string empty = model_of({});
    try {
        silero::Model::from_bytes(empty);
        ADD_FAILURE() << "a model without weights loaded";
    } catch (const std::runtime_error& e) {
        // With no tensors at all, the message names the one that is looked up first.
        EXPECT_STREQ(e.what(), "the model has no tensor model.stft.forward_basis_buffer");
    }
    // Four floats agree with the dims [2, 2], so the tensor passes the count check and fails on
    // its shape. The other weights are absent here as well, so this also shows that the shape is
    // checked before they are looked for.
    std::string wrong = model_of(
        {tensor("model.stft.forward_basis_buffer", {2, 2}, field_bytes(9, floats_bytes({1, 2, 3, 4})))});
    try {
        silero::Model::from_bytes(wrong);
        ADD_FAILURE() << "a misshapen basis was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "tensor model.stft.forward_basis_buffer has the shape [2, 2], expected [258, 1, 256]");
    }
}
