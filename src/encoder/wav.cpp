/*
 * Converts between float samples and RIFF WAV bytes held in a string. Writing puts a fixed header
 * before the samples, all numbers going through the little-endian put helpers. Reading walks the
 * blocks that follow the 12-byte RIFF header, remembers the format from "fmt " and returns at the
 * first "data" block, so the format has to come first.
 */
#include "encoder/wav.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace ambrel {

namespace {

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Needs at + 4 <= b.size(), since operator[] does not check the range.
std::uint32_t get32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    // Works from the top byte down. The unsigned cast keeps bytes from 0x80 up from
    // sign-extending: 44 AC 00 00 gives 0xAC44, or 44100.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint16_t get16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}

}  // namespace

std::int16_t to_pcm16(float x) {
    // NaN would pass both comparisons below, and converting it to an integer is undefined.
    if (std::isnan(x)) return 0;
    float c = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    // The range is symmetric: -1 gives -32767, not -32768, and 0.5 gives 16383 from 16383.5.
    return static_cast<std::int16_t>(std::trunc(c * 32767.0f));
}

std::string wav(const std::vector<float>& samples, int rate) {
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + data_bytes);
    out += "RIFF";
    // Counts the bytes after this field: three samples make 6 data bytes, 42 here and a file of
    // 50.
    put32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, static_cast<std::uint32_t>(rate));
    // Bytes per second, at 2 bytes per mono sample: 32000 for a rate of 16000.
    put32(out, static_cast<std::uint32_t>(rate) * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, data_bytes);
    for (float x : samples) put16(out, static_cast<std::uint16_t>(to_pcm16(x)));
    return out;
}

WavAudio read_wav(const std::string& b) {
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        throw std::runtime_error("not a WAV file");
    WavAudio w;
    int format = 0, bits = 0;
    bool have_fmt = false;
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        std::string id = b.substr(at, 4);
        std::uint32_t size = get32(b, at + 4);
        std::size_t body = at + 8;
        std::size_t avail = b.size() - body;
        if (id == "fmt ") {
            if (size < 16 || avail < 16) throw std::runtime_error("the WAV format block is cut short");
            format = get16(b, body);
            w.channels = get16(b, body + 2);
            w.rate = static_cast<int>(get32(b, body + 4));
            bits = get16(b, body + 14);
            if (format == 0xFFFE && size >= 26) format = get16(b, body + 24);  // extensible: the sub-format
            have_fmt = true;
        } else if (id == "data") {
            if (!have_fmt) throw std::runtime_error("the WAV file has no format block before its data");
            if (w.channels < 1) throw std::runtime_error("the WAV file has no channels");
            // A block that claims more than the file holds is cut to what is there, so a truncated
            // recording still yields its samples.
            std::size_t n = std::min<std::size_t>(size, avail);
            if (format == 1 && bits == 16) {
                // Division drops an incomplete last frame: 10 bytes of 16-bit stereo make 2
                // frames. The loop then steps a whole frame at a time, which skips the other
                // channels.
                std::size_t frames = n / (2 * static_cast<std::size_t>(w.channels));
                w.samples.resize(frames);
                for (std::size_t i = 0; i < frames; ++i)
                    w.samples[i] = static_cast<std::int16_t>(get16(b, body + i * 2 * static_cast<std::size_t>(w.channels))) / 32768.0f;
            } else if (format == 3 && bits == 32) {
                std::size_t frames = n / (4 * static_cast<std::size_t>(w.channels));
                w.samples.resize(frames);
                for (std::size_t i = 0; i < frames; ++i) {
                    std::uint32_t v = get32(b, body + i * 4 * static_cast<std::size_t>(w.channels));
                    float f;
                    // Copies the bit pattern without breaking aliasing rules; float samples are
                    // not clipped here.
                    std::memcpy(&f, &v, 4);
                    w.samples[i] = f;
                }
            } else {
                throw std::runtime_error("only 16-bit PCM and 32-bit float WAV files can be read");
            }
            return w;
        }
        // Blocks are padded to an even length, so one of 5 bytes is stepped over as 6.
        at = body + size + (size & 1);
    }
    throw std::runtime_error("the WAV file has no data block");
}

}  // namespace ambrel
