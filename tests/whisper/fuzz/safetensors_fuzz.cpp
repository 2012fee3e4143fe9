// libFuzzer target: any bytes given to the safetensors reader either parse, with every tensor inside
// the bytes, or are refused with ModelError.
#include <cstdint>
#include <cstdlib>

#include "engines/whisper/ggml_file.h"
#include "engines/whisper/safetensors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        for (const auto& [name, t] : ambrel::whisper::parse_safetensors(data, size, "fuzz")) {
            if (t.bytes && (t.data < data || t.data + t.bytes > data + size)) std::abort();
            if (t.bytes) (void)ambrel::whisper::safe_value(t, t.bytes / (t.type == ambrel::whisper::SafeType::F32 ? 4 : 2) - 1);
        }
    } catch (const ambrel::whisper::ModelError&) {
    }
    return 0;
}
