/*
 * Decodes a RIFF/WAVE byte string into float samples. The parser walks the chunks in file order,
 * keeps the fields of the format chunk, and returns from the first data chunk it meets, so the
 * format has to come before the data. Chunks with other names are stepped over. The file reader
 * loads the bytes, hands them to the parser and puts the path in front of the parser's errors.
 */
#include "engines/silero/wav.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engines/silero/bytes.h"
#include "engines/silero/model.h"

namespace ambrel::silero {

namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

// Little-endian whatever the host. The casts to unsigned char stop bytes from 0x80 up from
// sign-extending into the higher ones. Indexing is unchecked, so the caller must know that four
// bytes exist at `at`. Bytes 80 3E 00 00 give 0x3E80 = 16000.
std::uint32_t u32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

std::vector<float> parse_wav(std::string_view b) {
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
        throw std::runtime_error("not a WAV file");
    std::size_t pos = 12;
    bool have_format = false;
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    // A chunk header takes 8 bytes: a four-character name and a size that does not count the
    // header.
    while (pos + 8 <= b.size()) {
        std::string_view id = b.substr(pos, 4);
        std::size_t size = u32(b, pos + 4);
        std::size_t body = pos + 8;
        if (id == "fmt ") {
            // The reads below reach offset 16, or 26 for the extensible form, so the chunk must
            // lie wholly inside the input.
            if (size < 16 || body + size > b.size())
                throw std::runtime_error("the WAV format chunk is cut short");
            format = u16(b, body);
            channels = u16(b, body + 2);
            rate = u32(b, body + 4);
            bits = u16(b, body + 14);
            // The extensible form keeps the real code in the first two bytes of its subformat
            // field, at offset 24. If the chunk is too short for that, the code stays 0xFFFE and
            // is refused at the data chunk.
            if (format == FORMAT_EXTENSIBLE && size >= 26) format = u16(b, body + 24);
            have_format = true;
        } else if (id == "data") {
            if (!have_format) throw std::runtime_error("the WAV file has no format chunk before its data");
            if (channels != 1)
                throw std::runtime_error("the WAV file has " + std::to_string(channels) + " channels, not 1");
            if (rate != static_cast<std::uint32_t>(RATE))
                throw std::runtime_error("the WAV file is at " + std::to_string(rate) + " Hz, not 16000 Hz");
            // A stream still being written may declare a size past the end: take what is there.
            std::size_t available = std::min(size, b.size() - body);
            std::vector<float> out;
            if (format == FORMAT_PCM && bits == 16) {
                // An incomplete last sample is dropped: 5 bytes give 2 samples.
                out.resize(available / 2);
                // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1.
                for (std::size_t i = 0; i < out.size(); ++i)
                    out[i] = static_cast<float>(static_cast<std::int16_t>(u16(b, body + 2 * i))) / 32768.0f;
            } else if (format == FORMAT_FLOAT && bits == 32) {
                out.resize(available / 4);
                for (std::size_t i = 0; i < out.size(); ++i) {
                    // The word is assembled by value and its bits are then copied into the float,
                    // so the result does not depend on host byte order.
                    std::uint32_t word = u32(b, body + 4 * i);
                    std::memcpy(&out[i], &word, 4);
                }
            } else {
                throw std::runtime_error("the WAV encoding is not supported (format " +
                                         std::to_string(format) + ", " + std::to_string(bits) +
                                         " bits): use 16-bit PCM or 32-bit float");
            }
            return out;
        }
        // A chunk of 5 bytes is followed by one pad byte, so the next header is 6 bytes after the
        // body. A position past the end simply ends the loop.
        pos = body + size + (size & 1);  // chunks are padded to an even length
    }
    throw std::runtime_error("the WAV file has no data chunk");
}

std::vector<float> read_wav(const std::filesystem::path& file) {
    // Outside the try block, so an error from reading the file passes on unchanged.
    std::string bytes = read_bytes(file);
    try {
        return parse_wav(bytes);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(file.string() + ": " + e.what());
    }
}

}  // namespace ambrel::silero
