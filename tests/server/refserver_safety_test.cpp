// The reference server is the embedded default, so it must be safe to run: its control API wants
// its secret, it keeps no token in the clear, and every field it stores is checked first.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "server/fixtures.h"
#include "server/http.h"

namespace ambrel {
namespace {

namespace fs = std::filesystem;
using test::RefServer;

HttpAnswer call(const std::string& method, const std::string& url, const std::string& body = "",
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest r;
    r.method = method;
    r.url = url;
    r.headers = std::move(headers);
    if (!body.empty() || method == "POST") {
        r.body = body;
        r.has_body = true;
        r.headers.emplace_back("Content-Type", "application/json");
    }
    return HttpClient(Verify{}).send(r);
}

fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

const std::string CID_A = std::string(31, 'a') + "1";
const std::string CID_B = std::string(31, 'b') + "2";

std::string item(const std::string& cid, const std::string& fields) {
    return R"({"cid": ")" + cid + R"(", "tz": 0, "device": "windows", "text": "words", )" + fields + "}";
}

}  // namespace

TEST(RefServerSafety, TheControlApiWantsItsSecretAndHandsOutNoToken) {
    RefServer srv;
    srv.add_user("a@b.c", "pw-123456");
    const fs::path secret = srv.data() / "test-api.secret";
    EXPECT_EQ(mode(secret), fs::perms::owner_read | fs::perms::owner_write);
    // Without the secret, or from a web page: refused.
    EXPECT_EQ(call("POST", srv.http() + "/_test/users", R"({"email": "x@y.z", "password": "p"})").status, 403);
    EXPECT_EQ(call("GET", srv.http() + "/_test/requests").status, 403);
    EXPECT_EQ(call("POST", srv.http() + "/_test/reset", "{}",
                   {{"X-Test-Secret", test::read_text(secret).substr(0, 43)}, {"Origin", "http://evil.example"}})
                  .status,
              403);

    Json login = Json::parse(call("POST", srv.http() + "/v1/login",
                                  R"({"email": "a@b.c", "password": "pw-123456", "device": "t", "device_id": "d"})")
                                 .body);
    std::string token = login["token"];
    EXPECT_EQ(call("GET", srv.http() + "/v1/me", "", {{"Authorization", "Bearer " + token}}).status, 200);
    EXPECT_EQ(srv.seen().dump().find(token), std::string::npos) << "recorded requests hold no token";
    // The database: this user's only, and no token in it.
    const fs::path db = srv.data() / "refserver.sqlite";
    EXPECT_EQ(mode(db), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(srv.data()), fs::perms::owner_all);
    EXPECT_EQ(test::read_text(db).find(token), std::string::npos);
}

TEST(RefServerSafety, WrongPasswordsBackOffPerAccountAndAddress) {
    RefServer srv;
    srv.add_user("owner@b.c", "the right one");
    auto login = [&](const std::string& email, const std::string& pw) {
        return call("POST", srv.http() + "/v1/login",
                    R"({"email": ")" + email + R"(", "password": ")" + pw + R"(", "device": "t", "device_id": "d"})");
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login("owner@b.c", "wrong").status, 401);
    HttpAnswer limited = login("owner@b.c", "wrong");
    EXPECT_EQ(limited.status, 429);
    EXPECT_NE(limited.body.find("Wait"), std::string::npos) << limited.body;
    // An address without an account answers like a wrong password (and costs as much).
    EXPECT_EQ(login("nobody@b.c", "wrong").status, 401);
    // Many accounts failing from this one address (loopback: every user) hold up no one else.
    srv.add_user("other@b.c", "another right one");
    for (int i = 0; i < 55; ++i) login("guess" + std::to_string(i) + "@b.c", "wrong");
    EXPECT_EQ(login("other@b.c", "another right one").status, 200);
}

TEST(RefServerSafety, HistoryFieldsAreCheckedAndABatchIsAllOrNothing) {
    RefServer srv;
    srv.add_user("h@b.c", "pw-123456");
    std::string token = Json::parse(call("POST", srv.http() + "/v1/login",
                                         R"({"email": "h@b.c", "password": "pw-123456", "device": "t", "device_id": "d"})")
                                        .body)["token"];
    const std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", "Bearer " + token}};
    const std::string good = item(CID_A, R"("created": 1000, "secs": 1.5)");
    struct Case {
        const char* name;
        std::string items;
    };
    const Case refused[] = {
        {"secs beyond any number", item(CID_B, R"("created": 1000, "secs": 1e999)")},
        {"secs below zero", item(CID_B, R"("created": 1000, "secs": -1)")},
        {"a huge created", item(CID_B, R"("created": 1000000000000000000000000000000)")},
        {"a huge tz", R"({"cid": ")" + CID_B + R"(", "tz": 99999999999999999999, "text": "x", "created": 1})"},
        {"a lone surrogate", R"({"cid": ")" + CID_B + R"(", "created": 1, "text": "\ud800"})"},
        {"NaN", item(CID_B, R"("created": 1000, "secs": NaN)")},
        {"a device that is a number", R"({"cid": ")" + CID_B + R"(", "created": 1, "text": "x", "device": 5})"},
    };
    for (const auto& c : refused) {
        HttpAnswer a = call("POST", srv.http() + "/v1/history", R"({"items": [)" + good + ", " + c.items + "]}", auth);
        EXPECT_EQ(a.status, 400) << c.name << ": " << a.body;
        Json page = Json::parse(call("GET", srv.http() + "/v1/history?since=0", "", auth).body);
        EXPECT_TRUE(page["items"].empty()) << c.name << ": the good half of a refused batch is not kept";
    }
    for (const char* since : {"99999999999999999999999", "-1", "1e3", "abc"})
        EXPECT_EQ(call("GET", srv.http() + "/v1/history?since=" + since, "", auth).status, 400) << since;
    EXPECT_EQ(call("POST", srv.http() + "/v1/history", R"({"items": [)" + good + "]}", auth).status, 200);
    Json page = Json::parse(call("GET", srv.http() + "/v1/history?since=0", "", auth).body);
    ASSERT_EQ(page["items"].size(), 1u);
    EXPECT_EQ(page["items"][0]["secs"], 1.5);
    // Lists with a stamp that is no number, or a name with a lone surrogate: refused, not a 500.
    EXPECT_EQ(call("PUT", srv.http() + "/v1/settings", R"({"dictionary": [], "base": 1e999})", auth).status, 400);
    EXPECT_EQ(call("POST", srv.http() + "/v1/me/name", R"({"name": "\udfff"})", auth).status, 400);
    // Nested far deeper than anything the program sends: refused, not a 500.
    const std::string deep = std::string(900, '[') + std::string(900, ']');
    EXPECT_EQ(call("POST", srv.http() + "/v1/history", R"({"items": )" + deep + "}", auth).status, 400);
    EXPECT_EQ(call("PUT", srv.http() + "/v1/settings", R"({"dictionary": )" + deep + "}", auth).status, 400);
}

TEST(RefServerSafety, ALongRecordingIsRefusedFromItsHeader) {
    RefServer srv;
    srv.add_user("t@b.c", "pw-123456");
    std::string token = Json::parse(call("POST", srv.http() + "/v1/login",
                                         R"({"email": "t@b.c", "password": "pw-123456", "device": "t", "device_id": "d"})")
                                        .body)["token"];
    auto transcribe = [&](const std::string& body, const std::string& ctype) {
        HttpRequest r;
        r.method = "POST";
        r.url = srv.http() + "/v1/transcribe?ai=0";
        r.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", ctype}};
        r.body = body;
        r.has_body = true;
        return HttpClient(Verify{}).send(r);
    };
    // A WAV of 8-bit samples at `rate` Hz, its data chunk saying `declared` bytes, the body holding `held`.
    auto wav_of = [&](std::uint32_t rate, std::uint32_t declared, std::size_t held) {
        std::string wav = test::tone_wav(0.0);
        auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                wav[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
        };
        put32(4, static_cast<std::uint32_t>(36 + held));
        put32(24, rate);
        put32(28, rate);  // bytes per second
        wav[32] = 1;      // block align
        wav[34] = 8;      // bits
        put32(40, declared);
        return wav + std::string(held, '\x80');
    };
    struct Case {
        const char* name;
        std::string body;
        int status;
    } wavs[] = {
        // Over ten minutes, known from the header before any decoding.
        {"601 s at 8 kHz", wav_of(8000, 8000 * 601, 8000 * 601), 413},
        // Lying headers: a rate no recorder makes, more sound claimed than the body holds.
        {"a header saying 1 MHz", wav_of(1000000, 1000000, 1000000), 400},
        {"24 MB claimed, 64 KB held", wav_of(16000, 24u << 20, 64 * 1024), 400},
    };
    for (auto& c : wavs) EXPECT_EQ(transcribe(c.body, "audio/wav").status, c.status) << c.name;
    // An Ogg page whose granule position says 30 minutes.
    std::string ogg = "OggS";
    ogg += std::string(1, '\0') + std::string(1, '\4');
    std::uint64_t granule = 30ull * 60 * 48000;
    for (int i = 0; i < 8; ++i) ogg.push_back(static_cast<char>((granule >> (8 * i)) & 0xff));
    ogg += std::string(16, '\0');
    EXPECT_EQ(transcribe(ogg, "audio/ogg").status, 413);
    // A short one still goes through.
    EXPECT_EQ(transcribe(test::tone_wav(0.5), "audio/wav").status, 200);
}

}  // namespace ambrel
