#include "core/text.h"
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace ambrel::utf8 {
namespace {

std::string hex(char32_t cp) {
    return strf("U+%04X", static_cast<unsigned>(cp));
}

TEST(Utf8, DecodeAtIndex) {
    struct Row {
        std::string text;
        std::size_t at;
        char32_t cp;
        std::size_t len;
    };
    const Row rows[] = {
        {"A", 0, 'A', 1},
        {"a\xC3\xA9", 1, 0xE9, 2},             // é
        {"\xE2\x82\xAC!", 0, 0x20AC, 3},       // €
        {"x\xF0\x9F\x98\x80", 1, 0x1F600, 4},  // 😀
        {"\xC2\x80", 0, 0x80, 2},              // smallest of each length
        {"\xE0\xA0\x80", 0, 0x800, 3},
        {"\xF0\x90\x80\x80", 0, 0x10000, 4},
        {"\xED\x9F\xBF", 0, 0xD7FF, 3},        // just below the surrogates
        {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},  // the last code point
        // Broken: one U+FFFD for one byte, whatever follows.
        {"\x80", 0, REPLACEMENT, 1},              // lone continuation byte
        {"\xC3\xA9", 1, REPLACEMENT, 1},          // read from inside a sequence
        {"\xC0\xAF", 0, REPLACEMENT, 1},          // overlong "/"
        {"\xE0\x80\xAF", 0, REPLACEMENT, 1},      // overlong, three bytes
        {"\xF0\x80\x80\xAF", 0, REPLACEMENT, 1},  // overlong, four bytes
        {"\xED\xA0\x80", 0, REPLACEMENT, 1},      // surrogate
        {"\xF4\x90\x80\x80", 0, REPLACEMENT, 1},  // past U+10FFFF
        {"\xF5\x80\x80\x80", 0, REPLACEMENT, 1},
        {"\xFF", 0, REPLACEMENT, 1},
        {"\xC3"
         "A",
         0, REPLACEMENT, 1},              // continuation missing
        {"\xE2\x82", 0, REPLACEMENT, 1},  // cut off at the end
        {"a\xF0\x9F\x98", 1, REPLACEMENT, 1},
        {"\xEF\xBF\xBD", 0, REPLACEMENT, 3},  // a real U+FFFD is three bytes
    };
    for (const auto& r : rows) {
        Decoded d = decode_at(r.text, r.at);
        EXPECT_EQ(d.cp, r.cp) << testing::PrintToString(r.text) << " at " << r.at;
        EXPECT_EQ(d.len, r.len) << testing::PrintToString(r.text) << " at " << r.at;
    }
}

TEST(Utf8, AppendDecodesBack) {
    for (char32_t cp : {0x00u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        std::string s;
        append(s, cp);
        Decoded d = decode_at(s, 0);
        EXPECT_EQ(d.cp, cp) << hex(cp);
        EXPECT_EQ(d.len, s.size()) << hex(cp);
    }
}

TEST(Utf8, RepairReplacesEachBrokenPartOnce) {
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xE2\x82"
         "b",
         "a\uFFFD"
         "b"},  // a cut-off start is one replacement
        {"\xF0\x9F\x98", "\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},  // never a valid lead: byte by byte
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\x80\x80"
         "ok",
         "\uFFFD\uFFFD"
         "ok"},
        {"\xC3\xA9\xFF\xC3\xA9", "\xC3\xA9\uFFFD\xC3\xA9"},
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(repaired(in), want) << testing::PrintToString(in);
}

TEST(Utf8, LetterCase) {
    // Capital and small letter that map onto each other.
    const std::pair<char32_t, char32_t> pairs[] = {
        {'A', 'a'},       {0xC9, 0xE9},      // É é
        {0xDE, 0xFE},     {0x100, 0x101},    // Þ þ, Ā ā
        {0x141, 0x142},   {0x178, 0xFF},     // Ł ł, Ÿ ÿ
        {0x1CD, 0x1CE},   {0x386, 0x3AC},    // Ǎ ǎ, Ά ά
        {0x3A9, 0x3C9},   {0x3AB, 0x3CB},    // Ω ω, Ϋ ϋ
        {0x401, 0x451},   {0x416, 0x436},    // Ё ё, Ж ж
        {0x4C0, 0x4CF},   {0x4D0, 0x4D1},    // Ӏ ӏ, Ӑ ӑ
        {0x531, 0x561},   {0x1EA0, 0x1EA1},  // Ա ա, Ạ ạ
        {0xFF21, 0xFF41},                    // Ａ ａ
    };
    for (auto [cap, small] : pairs) {
        EXPECT_EQ(lower(cap), small) << hex(cap);
        EXPECT_EQ(upper(small), cap) << hex(small);
        EXPECT_EQ(lower(small), small) << hex(small);
        EXPECT_EQ(upper(cap), cap) << hex(cap);
    }
    // One way only, or no change.
    const std::pair<char32_t, char32_t> upper_rows[] = {
        {0xDF, 0xDF},    // ß has no one-letter capital
        {0x3C2, 0x3A3},  // final ς
        {0x131, 'I'},    // dotless ı
        {0x17F, 'S'},    // long ſ
        {0xF7, 0xF7},    // ÷
        {'1', '1'},     {0x4E2D, 0x4E2D},
    };
    for (auto [in, want] : upper_rows) EXPECT_EQ(upper(in), want) << hex(in);
    EXPECT_EQ(lower(0x130), U'i');    // İ
    EXPECT_EQ(lower(0xD7), 0xD7u);    // ×
    EXPECT_EQ(lower(0x3A2), 0x3A2u);  // unassigned between Ρ and Σ
}

}  // namespace
}  // namespace ambrel::utf8
