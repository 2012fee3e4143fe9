// libFuzzer target: any bytes given to the model loader either load or are refused with ModelError.
#include <cstdint>
#include <cstdlib>

#include "engines/whisper/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        ambrel::whisper::load_model_from(data, size, "fuzz");
    } catch (const ambrel::whisper::ModelError&) {
    }
    return 0;
}
