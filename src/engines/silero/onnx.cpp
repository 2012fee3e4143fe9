/*
 * Collects the float weight tensors of an ONNX model by name. parse_initializers walks the
 * protobuf fields of the model, descends into the graph and hands each initializer to read_tensor,
 * while fields with other numbers are passed over. read_tensor accepts its fields in whatever
 * order they come, so the type and the element count are checked only after the last one. The
 * values are copied into the result, which does not depend on the input bytes afterwards.
 */
#include "engines/silero/onnx.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "engines/silero/bytes.h"
#include "engines/silero/wire.h"

namespace ambrel::silero {

namespace {

// Field numbers of the ONNX messages that lead to the weights.
constexpr std::uint32_t MODEL_GRAPH = 7;
constexpr std::uint32_t GRAPH_INITIALIZER = 5;
constexpr std::uint32_t TENSOR_DIMS = 1;
constexpr std::uint32_t TENSOR_DATA_TYPE = 2;
constexpr std::uint32_t TENSOR_FLOAT_DATA = 4;
constexpr std::uint32_t TENSOR_NAME = 8;
constexpr std::uint32_t TENSOR_RAW_DATA = 9;
constexpr std::uint32_t TENSOR_DATA_LOCATION = 14;
constexpr std::uint64_t TYPE_FLOAT = 1;
constexpr std::uint64_t LOCATION_EXTERNAL = 1;

// Appends rather than replaces, since float data may arrive in several pieces. A piece of 10 bytes
// is refused, as it would end inside a value.
void append_floats(std::string_view bytes, std::vector<float>& out) {
    if (bytes.size() % 4 != 0) throw std::runtime_error("ONNX: float data not a multiple of 4 bytes");
    std::size_t start = out.size();
    out.resize(start + bytes.size() / 4);
    static_assert(std::endian::native == std::endian::little, "weights are stored little-endian");
    std::memcpy(out.data() + start, bytes.data(), bytes.size());
}

float float_of_bits(std::uint64_t bits) {
    // Keeps the low 32 bits and reads them as a float: 0x3F800000 becomes 1.0.
    auto word = static_cast<std::uint32_t>(bits);
    float f = 0;
    std::memcpy(&f, &word, 4);
    return f;
}

// One TensorProto; false when it is not a float tensor.
bool read_tensor(std::string_view message, std::string& name, Tensor& tensor) {
    std::uint64_t type = 0;
    std::string_view raw;
    bool has_raw = false;
    Wire wire(message);
    Field f;
    while (wire.next(f)) {
        switch (f.number) {
            case TENSOR_DIMS:
                // A repeated field may come packed in one byte run or as one field per element.
                // Packed, the bytes 82 02 01 80 02 give the dims 258, 1, 256.
                if (f.type == WireType::BYTES) {
                    std::uint64_t v = 0;
                    while (Wire::next_varint(f.bytes, v)) tensor.dims.push_back(static_cast<std::int64_t>(v));
                } else {
                    tensor.dims.push_back(static_cast<std::int64_t>(f.value));
                }
                break;
            case TENSOR_DATA_TYPE:
                type = f.value;
                break;
            case TENSOR_NAME:
                name.assign(f.bytes);
                break;
            case TENSOR_RAW_DATA:
                raw = f.bytes;
                has_raw = true;
                break;
            case TENSOR_FLOAT_DATA:
                if (f.type == WireType::BYTES) {
                    append_floats(f.bytes, tensor.data);
                } else {
                    tensor.data.push_back(float_of_bits(f.value));
                }
                break;
            case TENSOR_DATA_LOCATION:
                if (f.value == LOCATION_EXTERNAL)
                    throw std::runtime_error("ONNX: tensor " + name + " is stored outside the file");
                break;
            default:
                break;
        }
    }
    // Comes before the raw bytes are read as floats, so an int64 tensor is skipped instead of
    // being refused for a wrong element count.
    if (type != TYPE_FLOAT) return false;
    if (has_raw) append_floats(raw, tensor.data);
    // Starting at 1 makes a tensor without dims a scalar that needs one value; dims of 2 and 3
    // need six, and a zero dim needs none.
    std::int64_t count = 1;
    for (std::int64_t d : tensor.dims) {
        if (d < 0) throw std::runtime_error("ONNX: tensor " + name + " has a negative dimension");
        count *= d;
    }
    if (static_cast<std::size_t>(count) != tensor.data.size())
        throw std::runtime_error("ONNX: tensor " + name + " holds " + std::to_string(tensor.data.size()) +
                                 " values for " + std::to_string(count) + " elements");
    return true;
}

}  // namespace

std::map<std::string, Tensor> parse_initializers(std::string_view model_bytes) {
    std::map<std::string, Tensor> out;
    bool has_graph = false;
    Wire model(model_bytes);
    Field f;
    while (model.next(f)) {
        if (f.number != MODEL_GRAPH || f.type != WireType::BYTES) continue;
        has_graph = true;
        Wire graph(f.bytes);
        Field g;
        while (graph.next(g)) {
            if (g.number != GRAPH_INITIALIZER || g.type != WireType::BYTES) continue;
            std::string name;
            Tensor t;
            // When a name occurs twice, the later tensor replaces the earlier one.
            if (read_tensor(g.bytes, name, t)) out[name] = std::move(t);
        }
    }
    // Only a missing graph is an error here; a graph without float tensors gives an empty map.
    if (!has_graph) throw std::runtime_error("ONNX: no graph in the model");
    return out;
}

std::map<std::string, Tensor> read_initializers(const std::filesystem::path& file) {
    std::string bytes = read_bytes(file);
    try {
        return parse_initializers(bytes);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(file.string() + ": " + e.what());
    }
}

}  // namespace ambrel::silero
