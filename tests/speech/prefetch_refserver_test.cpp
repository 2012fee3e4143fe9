// Model files fetched from the reference server's downloads address through the real HTTP frame.
#include <gtest/gtest.h>

#include <fstream>

#include "server/download.h"
#include "server/fixtures.h"
#include "speech/transcriber.h"

using namespace ambrel;
using namespace ambrel::test;
namespace fs = std::filesystem;

TEST(PrefetchFromTheServer, FetchesChecksAndThenNeedsNoNetwork) {
    TempDir dl, data;
    fs::create_directories(dl / "models");
    {
        std::ofstream f(dl / "models" / "ggml-small.en-q8_0.bin", std::ios::binary);
        // The low eight bits of i * 7, a pattern that includes zero and high bytes, so a transfer
        // that treats the body as text would show.
        for (int i = 0; i < 200000; ++i) f.put(static_cast<char>(i * 7));
    }
    auto server = std::make_unique<RefServer>(dl.path().string());
    Settings settings(data / "settings.json");
    NetTrust trust;
    TranscriberOptions o;
    o.settings = &settings;
    // Required by the options but not used by prefetch; the test does no dictation.
    o.upload = [](const std::string&, const std::string&, bool, double, const std::string&, const std::string&) {
        return Reply{reply_status::ERROR, "", false, "unused", ""};
    };
    o.fetch = [&](const std::string& url, const fs::path& dest) { download_file(trust, url, dest); };
    // The downloads function reads this variable at call time through a reference, so the second
    // half can point copies of the same options at another server.
    std::string base = server->http();
    o.downloads = [&] { return base + "/downloads"; };
    o.models_dir = data / "models";
    Transcriber t(o);

    // No model is set, so the default small.en is fetched.
    EXPECT_TRUE(t.prefetch());
    EXPECT_EQ(fs::file_size(data / "models" / "ggml-small.en-q8_0.bin"), 200000u);
    server.reset();  // the server is gone: the files are found without it
    EXPECT_TRUE(t.prefetch());

    // A file whose digest does not match the manifest is never kept.
    TempDir bad_dl, bad_data;
    fs::create_directories(bad_dl / "models");
    {
        std::ofstream f(bad_dl / "models" / "ggml-base.en-q8_0.bin", std::ios::binary);
        f << "not the model";
    }
    {
        std::ofstream m(bad_dl / "models.json");
        // Size 13 is the true length of "not the model", so the size check passes and the digest
        // of zeros is what fails.
        m << R"({"base.en": {"file": "ggml-base.en-q8_0.bin", "size": 13, "sha256": ")" << std::string(64, '0')
          << R"("}})";
    }
    RefServer bad(bad_dl.path().string());
    base = bad.http();
    settings.set("model", "base.en");
    // The options are changed after the first Transcriber was built, and a second one is made with
    // them for the new folder.
    o.models_dir = bad_data / "models";
    Transcriber t2(o);
    EXPECT_FALSE(t2.prefetch());
    // The models folder may not exist after a failed fetch. With an error code the iterator then
    // starts at its end instead of throwing, and the loop has nothing to check.
    std::error_code ec;
    // Searches for the stem, so a leftover partial file counts as well.
    for (auto& e : fs::directory_iterator(bad_data / "models", ec))
        EXPECT_EQ(e.path().filename().string().find("ggml-base.en"), std::string::npos) << e.path();
}
