// A small WAV reader for the detector's input: 16 kHz mono, 16-bit PCM or 32-bit float.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace ambrel::silero {

// The samples as floats in [-1, 1]. Throws std::runtime_error with a sentence saying what
// is wrong (not a WAV file, another rate or channel count, an unsupported encoding, cut short).
std::vector<float> parse_wav(std::string_view bytes);
std::vector<float> read_wav(const std::filesystem::path& file);

}  // namespace ambrel::silero
