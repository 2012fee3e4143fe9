// The installer download against the reference server: streamed to the file, redirects followed
// (a loop is not), the status not looked at, and a size cap.
#include "server/download.h"

#include <gtest/gtest.h>

#include "server/fixtures.h"

namespace ambrel {
namespace {

namespace fs = std::filesystem;

TEST(StreamDownload, FollowsRedirectsWithinLimits) {
    test::TempDir releases, out;
    std::string body(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) >> 3);
    test::write_text(releases / "Ambrel-Setup-1.0.29.run", body);
    test::RefServer srv("", releases.path().string());
    NetTrust trust{TrustPaths{}, process_env()};
    fs::path dest = out / "Ambrel-Setup-1.0.29.run.part";

    stream_download(trust, srv.http() + "/downloads/releases/Ambrel-Setup-1.0.29.run", dest);
    EXPECT_EQ(test::read_text(dest), body);
    stream_download(trust, srv.http() + "/downloads/moved/Ambrel-Setup-1.0.29.run", dest);
    EXPECT_EQ(test::read_text(dest), body) << "through a redirect";

    try {
        stream_download(trust, srv.http() + "/downloads/loop", dest);
        FAIL() << "a redirect loop ended";
    } catch (const NetError& e) {
        EXPECT_NE(std::string(e.what()).find("redirect"), std::string::npos) << e.what();
    }
    try {
        StreamOptions small;
        small.max_bytes = 1024 * 1024;
        stream_download(trust, srv.http() + "/downloads/releases/Ambrel-Setup-1.0.29.run", dest, small);
        FAIL() << "no size cap";
    } catch (const NetError&) {
        FAIL() << "the cap must say what happened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "the download is larger than 1048576 bytes");
        EXPECT_LE(fs::file_size(dest), 1024u * 1024u);
    }
    // An overall deadline holds however the answer comes: here it comes too late.
    srv.next(Json{{"path", "/downloads/releases/Ambrel-Setup-1.0.29.run"}, {"delay", 5}});
    StreamOptions hurried;
    hurried.total_timeout = 1;
    EXPECT_THROW(
        stream_download(trust, srv.http() + "/downloads/releases/Ambrel-Setup-1.0.29.run", dest, hurried),
        NetError);
    // A capped read (the update manifest's) stops at its cap and says so.
    try {
        fetch_body(trust, srv.http() + "/downloads/releases/Ambrel-Setup-1.0.29.run", 10, 65536);
        FAIL() << "no cap on the read";
    } catch (const NetError& e) {
        FAIL() << "the cap must say what happened: " << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "the answer is larger than 65536 bytes");
    }
    EXPECT_EQ(fetch_body(trust, srv.http() + "/downloads/releases/Ambrel-Setup-1.0.29.run", 10, body.size()),
              body);
    // Whatever came is judged by its digest later: a 404 is written like anything else.
    stream_download(trust, srv.http() + "/downloads/releases/none.run", dest);
    EXPECT_NE(test::read_text(dest).find("no such file"), std::string::npos);
    try {
        stream_download(trust, srv.http() + "/downloads/releases/Ambrel-Setup-1.0.29.run",
                        out / "no" / "dir");
        FAIL() << "wrote into a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot write dir"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace ambrel
