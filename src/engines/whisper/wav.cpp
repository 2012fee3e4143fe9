#include "engines/whisper/wav.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ambrel::whisper {

namespace {

std::uint32_t u32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::uint16_t FORMAT_PCM = 1, FORMAT_FLOAT = 3, FORMAT_EXTENSIBLE = 0xfffe;

}  // namespace

std::vector<float> parse_wav(std::span<const unsigned char> b) {
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        throw WavError("not a WAV file");
    std::size_t pos = 12;
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    bool have_fmt = false;
    while (pos + 8 <= b.size()) {
        const unsigned char* h = b.data() + pos;
        std::uint32_t len = u32(h + 4);
        std::size_t body = pos + 8;
        std::size_t avail = b.size() - body;
        if (std::memcmp(h, "fmt ", 4) == 0) {
            if (len < 16 || len > avail) throw WavError("WAV format chunk is broken");
            format = u16(b.data() + body);
            channels = u16(b.data() + body + 2);
            rate = u32(b.data() + body + 4);
            bits = u16(b.data() + body + 14);
            if (format == FORMAT_EXTENSIBLE && len >= 26) format = u16(b.data() + body + 24);
            have_fmt = true;
        } else if (std::memcmp(h, "data", 4) == 0) {
            if (!have_fmt) throw WavError("WAV data comes before its format");
            if (channels != 1) throw WavError("the WAV file has " + std::to_string(channels) + " channels; mono is needed");
            if (rate != 16000) throw WavError("the WAV file is " + std::to_string(rate) + " Hz; 16000 Hz is needed");
            std::size_t n = std::min<std::size_t>(len, avail);  // a short last chunk keeps what is there
            std::vector<float> out;
            const unsigned char* d = b.data() + body;
            if (format == FORMAT_PCM && bits == 16) {
                out.resize(n / 2);
                for (std::size_t i = 0; i < out.size(); ++i)
                    out[i] = static_cast<float>(static_cast<std::int16_t>(u16(d + 2 * i))) / 32768.0f;
            } else if (format == FORMAT_FLOAT && bits == 32) {
                out.resize(n / 4);
                for (std::size_t i = 0; i < out.size(); ++i) {
                    std::uint32_t v = u32(d + 4 * i);
                    std::memcpy(&out[i], &v, 4);
                }
            } else {
                throw WavError("the WAV encoding is not 16-bit PCM or 32-bit float");
            }
            return out;
        }
        if (len > avail) break;
        pos = body + len + (len & 1);
    }
    throw WavError("the WAV file has no audio data");
}

std::vector<float> read_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw WavError("cannot open " + path);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_wav(bytes);
}

}  // namespace ambrel::whisper
