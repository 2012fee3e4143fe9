// Writes float samples as one Opus stream (libopus) in an Ogg container held in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ambrel {

inline constexpr int OPUS_RATE = 16000;
inline constexpr int OPUS_BITRATE = 32000;

// Where an encoding stream puts its samples; the real one is Ogg Opus.
class SampleWriter {
public:
    virtual ~SampleWriter() = default;
    // Samples already clipped to [-1, 1]; throws on failure.
    virtual void write(const float* samples, std::size_t n) = 0;
    // Flushes the codec, closes the container and returns its bytes; throws on failure.
    virtual std::string close() = 0;
};

using MakeWriter = std::function<std::unique_ptr<SampleWriter>()>;

// An Ogg Opus writer: 16 kHz mono input, 32 kb/s, presentation times in samples from 0.
// Throws std::runtime_error when the codec or the container cannot be set up.
std::unique_ptr<SampleWriter> make_ogg_opus_writer();

}  // namespace ambrel
