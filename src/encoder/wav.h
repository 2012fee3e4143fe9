// The "audio/wav" body and the kept recordings: RIFF WAV, mono, 16-bit little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ambrel {

// One float sample clipped to [-1, 1], times 32767, truncated toward zero.
std::int16_t to_pcm16(float x);
// The WAV bytes of a recording (44-byte header, then the samples).
std::string wav(const std::vector<float>& samples, int rate = 16000);

struct WavAudio {
    std::vector<float> samples;  // the first channel
    int rate = 0;
    int channels = 0;
};
// Reads 16-bit PCM or 32-bit float WAV bytes; throws std::runtime_error with a sentence.
WavAudio read_wav(const std::string& bytes);

}  // namespace ambrel
