// The transcriber's uploads reach the reference server through the real API client: Ogg Opus from
// the encoder, WAV when the encoder cannot run.
#include <gtest/gtest.h>

#include <cmath>

#include "server/fixtures.h"
#include "speech/transcriber.h"
#include "sync/account_sync.h"
#include "vault/fake/vault_fake.h"

using namespace ambrel;
using namespace ambrel::test;

namespace {

std::vector<float> voice(std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 220 * static_cast<double>(i) / 16000.0) *
                                  std::sin(M_PI * static_cast<double>(i) / static_cast<double>(n)));
    return x;
}

// A signed-in client of the reference server. Members are built in the order they are declared,
// and settings needs dir for its file path, so dir has to stay above it. The server address goes
// into the settings before the account logs in.
struct Signed {
    TempDir dir;
    FakeVault vault;
    Settings settings{dir / "settings.json"};
    std::unique_ptr<AccountSync> s;
    Signed(const RefServer& server) {
        server.add_user("up@load.test", "a fine password");
        settings.set("server", server.http());
        s = std::make_unique<AccountSync>(vault, settings, dir / "accounts");
        s->account().load();
        EXPECT_EQ(s->cloud().login("up@load.test", "a fine password"), "");
    }
    TranscriberOptions options(Encoder* encoder) {
        TranscriberOptions o;
        o.settings = &settings;
        // The callback keeps a pointer to this object, so a transcriber built from these options
        // must not outlive it.
        o.upload = [this](const std::string& data, const std::string& ctype, bool ai, double secs,
                          const std::string& tok, const std::string& screen) {
            return s->cloud().transcribe(data, ctype, ai, secs, std::nullopt, tok, screen);
        };
        o.encoder = encoder;
        return o;
    }
};

// Later uploads overwrite earlier ones in the loop, so the result belongs to the newest; it is
// empty when nothing was uploaded.
std::string content_type_of_last_upload(const RefServer& server) {
    std::string ctype;
    for (auto& r : server.seen())
        if (r["path"] == "/v1/transcribe") ctype = r["headers"].value("Content-Type", "");
    return ctype;
}

Reply dictate(Transcriber& t, const std::string& tok) {
    std::vector<float> x = voice(16000);
    t.begin({});
    for (std::size_t at = 0; at < x.size(); at += BLOCK)
        t.feed(Block(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + BLOCK)));
    return t.finish(x, tok)->server();
}

}  // namespace

TEST(UploadToTheServer, OggFromTheEncoderAndWavWithout) {
    RefServer server;
    Signed pc(server);
    std::string tok = pc.s->who().second;

    Transcriber t(pc.options(&ENCODER()));
    Reply r = dictate(t, tok);
    EXPECT_EQ(r.status, "ok") << r.detail;
    // The 16000 samples from dictate() come to 1.0 seconds at 16 kHz, which the server reports
    // back in its text.
    EXPECT_NE(r.text.find("1.0 seconds"), std::string::npos) << r.text;
    EXPECT_EQ(content_type_of_last_upload(server), "audio/ogg");
    EXPECT_NE(r.note.find(" KB ogg, encode wait "), std::string::npos) << r.note;

    // The factory throws instead of returning a writer, which stands for a machine where the
    // encoder cannot start. The dictation must still succeed, with the same length.
    Encoder broken([]() -> std::unique_ptr<SampleWriter> { throw std::runtime_error("no libopus"); });
    Transcriber without(pc.options(&broken));
    r = dictate(without, tok);
    EXPECT_EQ(r.status, "ok") << r.detail;
    EXPECT_NE(r.text.find("1.0 seconds"), std::string::npos) << r.text;
    EXPECT_EQ(content_type_of_last_upload(server), "audio/wav");
}
