// The safetensors reader refuses damaged files with the reason, never reading outside the bytes it was
// given; the mel filters match the reference feature extractor's to float precision.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <functional>

#include "engines/whisper/ggml_file.h"
#include "engines/whisper/mel_filters.h"
#include "engines/whisper/safetensors.h"
#include "whisper/support.h"

namespace ambrel::whisper {
namespace {

std::vector<std::uint8_t> file_of(const std::string& header, std::size_t data_bytes, std::int64_t claimed = -1) {
    std::vector<std::uint8_t> b(8);
    const std::uint64_t n = claimed < 0 ? header.size() : static_cast<std::uint64_t>(claimed);
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    b.insert(b.end(), header.begin(), header.end());
    for (std::size_t i = 0; i < data_bytes; ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

std::string parse_error(const std::vector<std::uint8_t>& bytes) {
    // An exact-size heap copy, so that the sanitizer sees any read past the end.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[std::max<std::size_t>(bytes.size(), 1)]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    try {
        parse_safetensors(copy.get(), bytes.size(), "m.safetensors");
    } catch (const ModelError& e) {
        return e.what();
    }
    return "";
}

TEST(Safetensors, ReadsTensorsWhereTheHeaderPutsThem) {
    const std::string head =
        R"({"__metadata__":{"format":"pt"},"a":{"dtype":"F32","shape":[2,3],"data_offsets":[0,24]},)"
        R"("b":{"dtype":"F16","shape":[4],"data_offsets":[24,32]},"c":{"dtype":"BF16","shape":[],"data_offsets":[32,34]}})";
    auto bytes = file_of(head, 34);
    const float one = 1.5f;
    std::memcpy(bytes.data() + 8 + head.size() + 4, &one, 4);
    bytes[8 + head.size() + 24] = 0x00, bytes[8 + head.size() + 25] = 0x3c;  // f16 1.0
    bytes[8 + head.size() + 32] = 0x40, bytes[8 + head.size() + 33] = 0xc0;  // bf16 -3.0 (0xc040)
    const auto t = parse_safetensors(bytes.data(), bytes.size(), "m");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t.at("a").shape, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(t.at("a").bytes, 24u);
    EXPECT_EQ(safe_value(t.at("a"), 1), 1.5f);
    EXPECT_EQ(safe_value(t.at("b"), 0), 1.0f);
    EXPECT_EQ(safe_value(t.at("c"), 0), -3.0f);
    EXPECT_EQ(t.at("c").elements(), 1);
}

TEST(Safetensors, RefusesDamagedFilesWithTheReason) {
    const std::string good = R"({"w":{"dtype":"F32","shape":[2,2],"data_offsets":[0,16]}})";
    auto entry = [](const std::string& body) { return "{\"w\":" + body + "}"; };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* says;
    };
    const Case cases[] = {
        {"empty", {}, "truncated: 0 bytes"},
        {"header length beyond the file", file_of(good, 16, 4096), "the header needs 4096 bytes"},
        {"implausible header length", file_of(good, 16, std::int64_t{1} << 40), "is not plausible"},
        {"header not JSON", file_of("{\"w\": [1, 2", 16), "the header is not JSON"},
        {"header not an object", file_of("[1, 2]", 16), "not a JSON object"},
        {"entry without offsets", file_of(entry(R"({"dtype":"F32","shape":[4]})"), 16), "lacks dtype, shape or data_offsets"},
        {"unknown dtype", file_of(entry(R"({"dtype":"I64","shape":[2],"data_offsets":[0,16]})"), 16), "dtype I64 is not supported"},
        {"dtype disagreeing with the bytes", file_of(entry(R"({"dtype":"F16","shape":[2,2],"data_offsets":[0,16]})"), 16),
         "holds 16 bytes, its shape and dtype need 8"},
        {"shape disagreeing with the bytes", file_of(entry(R"({"dtype":"F32","shape":[3,2],"data_offsets":[0,16]})"), 16),
         "holds 16 bytes, its shape and dtype need 24"},
        {"negative size", file_of(entry(R"({"dtype":"F32","shape":[-2,2],"data_offsets":[0,16]})"), 16), "not a size"},
        {"truncated data", file_of(good, 10), "lie outside the file's 10 bytes"},
        {"offsets reversed", file_of(entry(R"({"dtype":"F32","shape":[0],"data_offsets":[16,0]})"), 16), "lie outside"},
        {"overlapping tensors",
         file_of(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})", 16),
         "share bytes"},
        {"huge shape", file_of(entry(R"({"dtype":"F32","shape":[1099511627776,1099511627776],"data_offsets":[0,16]})"), 16),
         "too large"},
    };
    EXPECT_EQ(parse_error(file_of(good, 16)), "");
    for (const Case& c : cases) {
        const std::string err = parse_error(c.bytes);
        EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": got \"" << err << "\"";
        EXPECT_NE(err.find("checkpoint file m.safetensors"), std::string::npos) << c.what;
    }
    // Every cut of a good file is refused.
    const auto whole = file_of(good, 16);
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_NE(parse_error(std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut))), "")
            << "cut at " << cut;
}

TEST(MelFilters, MatchTheReferenceFeatureExtractorFor80And128Mels) {
    std::ifstream in(test::source_dir() / "tests" / "whisper" / "data" / "mel_filters_reference.json");
    ASSERT_TRUE(in) << "tests/whisper/data/mel_filters_reference.json is missing";
    const auto ref = nlohmann::json::parse(in);
    for (int n : {80, 128}) {
        const auto ours = slaney_mel_filters(n, 400, 16000);
        ASSERT_EQ(ours.size(), static_cast<std::size_t>(n) * 201);
        std::vector<float> want(ours.size(), 0.0f);
        const auto& rows = ref.at(std::to_string(n));
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
        for (int m = 0; m < n; ++m)
            for (const auto& kv : rows[static_cast<std::size_t>(m)])
                want[static_cast<std::size_t>(m) * 201 + kv[0].get<std::size_t>()] = kv[1].get<float>();
        int off = 0;
        for (std::size_t i = 0; i < ours.size(); ++i)
            if (std::fabs(ours[i] - want[i]) > 1e-7f + 1e-5f * std::fabs(want[i])) ++off;
        EXPECT_EQ(off, 0) << n << " mels: " << off << " filter values differ from the reference";
    }
}

}  // namespace
}  // namespace ambrel::whisper
