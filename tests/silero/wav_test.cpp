// The WAV reader: the two encodings the detector takes, and clear refusals of the rest.
#include "engines/silero/wav.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ambrel;

namespace {

// Low byte first, as RIFF stores its numbers: le(1000, 4) gives E8 03 00 00. At most 4 bytes may
// be asked for, since shifting a 32-bit value further is undefined.
std::string le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The declared size leaves the pad byte out: "abc" is written with size 3 but takes up 4 bytes
// after the header.
std::string chunk(const std::string& id, const std::string& body) {
    return id + le(static_cast<std::uint32_t>(body.size()), 4) + body +
           (body.size() % 2 ? std::string(1, '\0') : "");
}

// Builds the 16-byte format chunk. Block size and byte rate are derived, so they agree with the
// other fields: 1 channel, 16 bits and 16000 Hz give 2 and 32000.
std::string fmt(int format, int channels, int rate, int bits) {
    int block = channels * bits / 8;
    return chunk("fmt ",
                 le(static_cast<std::uint32_t>(format), 2) + le(static_cast<std::uint32_t>(channels), 2) +
                     le(static_cast<std::uint32_t>(rate), 4) +
                     le(static_cast<std::uint32_t>(rate * block), 4) +
                     le(static_cast<std::uint32_t>(block), 2) + le(static_cast<std::uint32_t>(bits), 2));
}

// The outer size covers the "WAVE" tag as well as the chunks, hence the 4.
std::string riff(const std::string& chunks) {
    return "RIFF" + le(static_cast<std::uint32_t>(chunks.size() + 4), 4) + "WAVE" + chunks;
}

// Narrowing to 16 bits first keeps the two's complement pattern: -32768 becomes 8000 hex, written
// as 00 80.
std::string pcm16(std::initializer_list<int> v) {
    std::string s;
    for (int x : v)
        s += le(static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(x))), 2);
    return s;
}

// Copies the bit pattern instead of converting the value: 0.5 is 3F000000 hex, written as 00 00 00
// 3F.
std::string f32(std::initializer_list<float> v) {
    std::string s;
    for (float x : v) {
        std::uint32_t w;
        std::memcpy(&w, &x, 4);
        s += le(w, 4);
    }
    return s;
}

}  // namespace

TEST(Wav, ReadsPcm16AndFloat32) {
    // Samples are divided by 32768, a power of two, so the results are exact and can be compared
    // with ==. The range is lopsided: -32768 reaches -1, while 32767 stays just below 1.
    EXPECT_EQ(silero::parse_wav(riff(fmt(1, 1, 16000, 16) + chunk("data", pcm16({0, 16384, -32768, 32767})))),
              (std::vector<float>{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f}));
    EXPECT_EQ(silero::parse_wav(riff(fmt(3, 1, 16000, 32) + chunk("data", f32({0.25f, -0.75f})))),
              (std::vector<float>{0.25f, -0.75f}));
    // An odd-sized chunk before the data is padded to an even length.
    EXPECT_EQ(
        silero::parse_wav(riff(fmt(1, 1, 16000, 16) + chunk("LIST", "abc") + chunk("data", pcm16({100}))))
            .size(),
        1u);
    // WAVE_FORMAT_EXTENSIBLE carrying float samples.
    std::string ext = le(0xFFFE, 2) + le(1, 2) + le(16000, 4) + le(64000, 4) + le(4, 2) + le(32, 2) +
                      le(22, 2) + le(32, 2) + le(4, 4) + le(3, 2) + std::string(14, '\0');
    // The outer format code is FFFE hex; the real encoding is the 3 (float) at the start of the
    // 16-byte identifier near the chunk's end. The rest of that identifier is zero here, so the
    // reader has to go by the leading number.
    EXPECT_EQ(silero::parse_wav(riff(chunk("fmt ", ext) + chunk("data", f32({0.5f})))),
              (std::vector<float>{0.5f}));
    // A data chunk declaring more than is there (a recording cut off): what is there.
    std::string cut = riff(fmt(1, 1, 16000, 16) + "data" + le(1000, 4) + pcm16({1, 2, 3}));
    // The header promises 1000 bytes, or 500 samples, and only 6 bytes follow.
    EXPECT_EQ(silero::parse_wav(cut).size(), 3u);
}

TEST(Wav, RefusesOtherFormatsWithASentence) {
    // Most rows break a single property of an otherwise readable file. The last one declares a
    // 16-byte format chunk with 3 bytes behind it.
    const std::pair<std::string, std::string> cases[] = {
        {"OggS not a wave at all", "not a WAV file"},
        {riff(fmt(1, 2, 16000, 16) + chunk("data", pcm16({1, 2}))), "the WAV file has 2 channels, not 1"},
        {riff(fmt(1, 1, 44100, 16) + chunk("data", pcm16({1}))), "the WAV file is at 44100 Hz, not 16000 Hz"},
        {riff(fmt(1, 1, 16000, 8) + chunk("data", "ab")),
         "the WAV encoding is not supported (format 1, 8 bits): use 16-bit PCM or 32-bit float"},
        {riff(fmt(1, 1, 16000, 16)), "the WAV file has no data chunk"},
        {riff(chunk("data", pcm16({1}))), "the WAV file has no format chunk before its data"},
        {riff("fmt " + le(16, 4) + "abc"), "the WAV format chunk is cut short"},
    };
    for (const auto& [bytes, message] : cases) {
        try {
            silero::parse_wav(bytes);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const std::runtime_error& e) {
            // The whole sentence is compared, so rewording a message in the reader means changing
            // it here as well.
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}
