// Reads 16 kHz mono WAV files (16-bit PCM or 32-bit float) into float samples.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace ambrel::whisper {

class WavError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<float> parse_wav(std::span<const unsigned char> bytes);
std::vector<float> read_wav(const std::string& path);

}  // namespace ambrel::whisper
