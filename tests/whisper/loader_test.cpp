// The model loader takes well-formed files and refuses broken ones with a clear error, never reading
// outside the bytes it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "engines/whisper/model.h"
#include "whisper/tiny_model.h"
#include "support/tempdir.h"

namespace ambrel::whisper {
namespace {

using test::TinySpec;
using test::TinyTensor;

std::string load_error(const std::vector<std::uint8_t>& bytes) {
    // An exact-size heap copy, so that the sanitizer sees any read past the end.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[std::max<std::size_t>(bytes.size(), 1)]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    try {
        load_model_from(copy.get(), bytes.size(), "test.bin");
    } catch (const ModelError& e) {
        return e.what();
    }
    return "";
}

void put_i32(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(Loader, LoadsAWellFormedFileFromDisk) {
    ambrel::test::TempDir dir;
    const auto bytes = test::tiny_model();
    std::ofstream(dir / "m.bin", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto m = load_model((dir / "m.bin").string());
    EXPECT_EQ(m->hp.n_vocab, 51864);
    EXPECT_EQ(m->enc.size(), 1u);
    EXPECT_EQ(m->dec.size(), 1u);
    EXPECT_EQ(m->tok_emb.type, DType::Q8_0);
    EXPECT_EQ(m->vocab.size(), 50256u);
    EXPECT_EQ(m->sp.eot, 50256);
    EXPECT_EQ(m->sp.sot, 50257);
    EXPECT_EQ(m->sp.no_timestamps, 50362);
    EXPECT_EQ(m->sp.timestamp_begin, 50363);

    TinySpec f16;
    f16.matrix_type = 1;
    EXPECT_EQ(load_error(test::tiny_model(f16)), "");
    TinySpec f32;
    f32.matrix_type = 0;
    EXPECT_EQ(load_error(test::tiny_model(f32)), "");

    EXPECT_THROW(load_model((dir / "absent.bin").string()), std::runtime_error);
}

TEST(Loader, RefusesBrokenFilesWithTheReason) {
    static const auto good = test::tiny_model();
    constexpr std::size_t HP = 4, FILTERS = 48, VOCAB = FILTERS + 8 + 2 * 201 * 4;
    struct Case {
        const char* what;
        std::function<std::vector<std::uint8_t>()> make;
        const char* says;
    };
    auto patched = [&](std::size_t at, std::int32_t v) {
        return [at, v] {
            auto b = good;
            put_i32(b, at, v);
            return b;
        };
    };
    auto edited = [](std::function<void(std::vector<TinyTensor>&)> edit) {
        return [=] {
            TinySpec s;
            s.edit_tensors = edit;
            return test::tiny_model(s);
        };
    };
    const Case cases[] = {
        {"empty", [] { return std::vector<std::uint8_t>{}; }, "truncated while reading the magic number"},
        {"bad magic", patched(0, 0x12345678), "not a ggml model"},
        {"negative vocabulary", patched(HP, -5), "n_vocab = -5"},
        {"heads not dividing width", patched(HP + 12, 3), "not a multiple of n_audio_head"},
        {"filters for other mels", patched(FILTERS, 3), "mel filters have 3 rows"},
        {"huge filter width", patched(FILTERS + 4, 1 << 30), "mel filters have a bad width"},
        {"more words than ids", patched(VOCAB, 60000), "vocabulary size 60000 is out of range"},
        {"word longer than the file", patched(VOCAB + 4, 1 << 20), "bad length"},
        {"word length negative", patched(VOCAB + 4, -1), "bad length"},
        {"missing tensor", edited([](auto& ts) { ts.pop_back(); }), "tensor decoder.ln.bias is missing"},
        {"duplicate tensor", edited([](auto& ts) { ts.push_back(ts.back()); }), "appears twice"},
        {"wrong shape", edited([](auto& ts) { ts[0].dims = {3, 2, 16}; }), "tensor encoder.conv1.weight has shape [3, 2, 16]"},
        {"unknown type", edited([](auto& ts) { ts[0].type = 2; }), "tensor type 2 is not supported"},
        {"q8_0 rows of 3", edited([](auto& ts) { ts[0].type = 8; }), "not a multiple of 32"},
        {"zero dimension", edited([](auto& ts) { ts[0].dims = {0}; }), "dimension 0 is not positive"},
        {"five dimensions", edited([](auto& ts) { ts[0].dims = {1, 1, 1, 1, 1}; }), "has 5 dimensions"},
        {"no name", edited([](auto& ts) { ts[0].name = ""; }), "name length 0"},
        {"dimensions overflowing", edited([](auto& ts) { ts[0].dims = {1 << 30, 1 << 30, 1 << 30, 1 << 30}; }), "too large"},
    };
    for (const Case& c : cases) {
        std::string err = load_error(c.make());
        EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": got \"" << err << "\"";
        EXPECT_NE(err.find("model file test.bin"), std::string::npos) << c.what;
    }
}

TEST(Loader, EveryTruncationAndRandomDamageIsRefusedCleanly) {
    const auto good = test::tiny_model();
    // Cuts throughout the header and vocabulary, and spread over the tensors.
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < 1800; ++i) cuts.push_back(i);
    for (std::size_t i = 1800; i < good.size(); i += good.size() / 150) cuts.push_back(i);
    cuts.push_back(good.size() - 1);
    for (std::size_t cut : cuts) {
        std::vector<std::uint8_t> b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_NE(load_error(b), "") << "cut at " << cut;
    }
    // Damage that may or may not leave a usable file, but never escapes as anything but ModelError.
    std::mt19937 rng(3);
    for (int i = 0; i < 100; ++i) {
        auto b = good;
        std::size_t at = rng() % std::min<std::size_t>(b.size(), i % 2 ? b.size() : 4096);
        put_i32(b, std::min(at, b.size() - 4), static_cast<std::int32_t>(rng()));
        EXPECT_NO_THROW(load_error(b));
    }
}

TEST(Loader, TheFuzzersKeptFilesAreRefusedCleanly) {
    const auto dir = test::source_dir() / "tests/whisper/fuzz/corpus";
    int seen = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NO_THROW(load_error(b)) << e.path();
        ++seen;
    }
    EXPECT_GT(seen, 0) << "no files in " << dir;
}

}  // namespace
}  // namespace ambrel::whisper
