// prefetch over real HTTP: a Python http.server on 127.0.0.1 serves the downloads folder and a
// small libcurl download stands in for the program's HTTP frame.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <regex>
#include <thread>

#include "core/health.h"
#include "core/log.h"
#include "encoder/bytes.h"
#include "speech/sha256.h"
#include "speech/transcriber.h"
#include "support/tempdir.h"

// POSIX leaves this declaration to the program; posix_spawn below needs it to pass the environment
// on.
extern char** environ;

namespace ambrel {
namespace {

// With no write callback set, libcurl writes the body to the FILE it is given. Failures are thrown
// after both handles are released, and whatever was written stays at dest for the caller to clear
// away.
void curl_fetch(const std::string& url, const std::filesystem::path& dest) {
    std::FILE* out = std::fopen(dest.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + dest.string());
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEDATA, out);
    // Without this a 404 would count as success and its error page would be saved as the file.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    // Closing flushes the buffer, so the caller can read or hash the complete file as soon as this
    // returns.
    std::fclose(out);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("download failed: ") + curl_easy_strerror(rc));
}

// Owns a child process: the constructor starts it and waits for its port, the destructor ends it.
// A failed start is not thrown but shows as port 0, which the test has to check.
class HttpServer {
  public:
    explicit HttpServer(const std::filesystem::path& root, const std::filesystem::path& log) {
        std::string dir = root.string(), out = log.string();
        // Port 0 lets the system choose a free port, and the server prints which one. -u turns off
        // Python's output buffering, so that line reaches the log at once.
        std::vector<std::string> args = {
            "/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir};
        std::vector<char*> argv;
        // These pointers refer into args, which must stay unchanged and alive until the spawn is
        // done.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number and may leave the pid unspecified, so -1 is set
        // again to keep the loop and the destructor from using it.
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        std::regex port_re(R"(port (\d+))");
        // Polls the log up to 200 times, 25 ms apart, so a server that prints nothing is given up
        // after about 5 s.
        for (int i = 0; i < 200 && pid_ > 0 && port_ == 0; ++i) {
            std::smatch m;
            std::string text = test::read_bytes(log);
            if (std::regex_search(text, m, port_re))
                port_ = std::stoi(m[1]);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~HttpServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child, which would otherwise remain as a zombie until the tests exit.
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST(PrefetchOverHttp, FetchesChecksAndPlacesTheModel) {
    test::TempDir dir;
    auto served = dir / "www";
    std::filesystem::create_directories(served / "downloads" / "models");
    std::string model(300 * 1024, '\0');
    std::mt19937 rng(7);
    for (char& ch : model) ch = static_cast<char>(rng());
    test::write_text(served / "downloads" / "models" / "ggml-tiny.en.bin", model);
    // Both names point to the same file with its true size, so "broken.en" can fail on nothing but
    // its digest.
    Json manifest = {
        {"tiny.en", {{"file", "ggml-tiny.en.bin"}, {"size", model.size()}, {"sha256", sha256_hex(model)}}},
        {"broken.en",
         {{"file", "ggml-tiny.en.bin"}, {"size", model.size()}, {"sha256", std::string(64, '0')}}}};
    test::write_text(served / "downloads" / "models.json", manifest.dump());

    // Declared after the temporary folder, so the server is stopped before the folder it serves is
    // removed.
    HttpServer server(served, dir / "server.log");
    ASSERT_GT(server.port(), 0) << "the test server did not start";
    std::string downloads = "http://127.0.0.1:" + std::to_string(server.port()) + "/downloads";

    Settings settings(dir / "settings.json");
    Pool pool(1, "speech-http");
    TranscriberOptions o;
    o.settings = &settings;
    o.upload = [](auto&&...) { return Reply{}; };
    o.pool = &pool;
    o.fetch = curl_fetch;
    // Captured by reference, so assigning to downloads further down redirects the Transcriber that
    // already exists.
    o.downloads = [&] { return downloads; };
    o.models_dir = dir / "data" / "models";
    o.load = [](const std::string&, const std::filesystem::path& file) -> Engine {
        auto size = std::filesystem::file_size(file);
        return [size](const std::vector<float>&, const std::string&) { return std::to_string(size); };
    };
    Transcriber t(o);

    settings.set("model", "broken.en");
    std::vector<std::string> lines;
    LogTap tap([&](const std::string& l) { lines.push_back(l); });
    EXPECT_FALSE(t.prefetch());
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "models" / "ggml-tiny.en.bin"));
    // The partial download has to go too, not just the finished name.
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "models" / "ggml-tiny.en.bin.part"));

    settings.set("model", "tiny.en");
    ASSERT_TRUE(t.prefetch());
    EXPECT_EQ(test::read_bytes(dir / "data" / "models" / "ggml-tiny.en.bin"), model);
    EXPECT_EQ(t.local({0.0f}), std::to_string(model.size()));
    EXPECT_EQ(health().entries()["local"].detail, "tiny.en");

    downloads = "http://127.0.0.1:1/downloads";  // nothing listens there
    settings.set("model", "other.en");
    EXPECT_FALSE(t.prefetch());
    // The address refuses connections, so this ends as a logged failure and a false result, not as
    // an exception.
    EXPECT_NE(lines.back().find("offline model fetch failed (will retry): "), std::string::npos);
}

}  // namespace
}  // namespace ambrel
