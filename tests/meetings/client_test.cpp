// The session client against the reference server over real HTTP and the live socket.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

#include "core/text.h"
#include "meetings/fixture.h"
#include "meetings/meeting_audio.h"
#include "meetings/meeting_render.h"
#include "server/contract.h"
#include "support/log_lines.h"

namespace ambrel::meetings {
namespace {

namespace fs = std::filesystem;
using test::chunk_numbers;
using test::numbered_chunk;
using test::wait_for;

struct Events {
    std::mutex m;
    std::vector<Json> all;
    OnEvent fn() {
        return [this](const Json& e) {
            std::lock_guard<std::mutex> g(m);
            all.push_back(e);
        };
    }
    int count(const std::string& type, const std::string& text = "") {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (auto& e : all)
            if (e["type"] == type && (text.empty() || (e.contains("text") && e["text"] == text))) ++n;
        return n;
    }
    std::vector<Json> of(const std::string& type) {
        std::lock_guard<std::mutex> g(m);
        std::vector<Json> out;
        for (auto& e : all)
            if (e["type"] == type) out.push_back(e);
        return out;
    }
};

// One second of a side speaking (a loud 300 Hz wave on the left), then a second of quiet.
std::vector<std::string> spoken_second() {
    std::vector<std::string> out;
    for (int k = 0; k < 20; ++k) {
        std::string c(CHUNK_BYTES, '\0');
        for (std::size_t i = 0; i < CHUNK; ++i) {
            double v = k < 10 ? 0.5 * std::sin(2 * M_PI * 300 * double(k * CHUNK + i) / RATE) : 0;
            auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767));
            c[i * 4] = static_cast<char>(s & 0xFF);
            c[i * 4 + 1] = static_cast<char>(s >> 8);
        }
        out.push_back(c);
    }
    return out;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < n; ++i) out += strf("%02x", md[i]);
    return out;
}

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MeetingServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new test::Server(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static test::Server& srv() { return *server_; }
    static int next_user() {
        static int n = 0;
        return ++n;
    }
    std::unique_ptr<test::Program> program(const std::string& base = "") {
        return std::make_unique<test::Program>(srv(), base.empty() ? srv().http() : base,
                                               "m" + std::to_string(next_user()) + "@example.com");
    }
    static test::Server* server_;
};
test::Server* MeetingServerTest::server_ = nullptr;

// The live socket spoken by hand, as a client of either kind would: `ack` asks for the count of
// stored frames.
struct RawLive {
    std::unique_ptr<LiveSocket> sock = beast_socket(Verify{});
    RawLive(test::Program& p, const std::string& id, bool ack) {
        sock->open(socket_url(p.link.base(), id) + (ack ? ACK_QUERY : ""),
                   {{contract::AUTHORIZATION, std::string(contract::BEARER) + p.link.token()}}, 10);
    }
    Json next() {
        try {
            auto m = sock->receive();
            return m ? Json::parse(*m) : Json();
        } catch (const NetError&) {
            return Json();
        }
    }
    // The messages up to the first of `type`; null when the socket closed first.
    Json until(const std::string& type) {
        for (;;) {
            Json m = next();
            if (m.is_null() || m["type"] == type) return m;
        }
    }
};

std::string start_meeting(test::Program& p) {
    RequestArgs a;
    a.json = Json{{"app", ""}};
    auto r = p.link.request(contract::POST, "/v1/meeting/start", 15, a);
    if (!r || r->status != 200) return "";
    return Json::parse(r->body)["id"].get<std::string>();
}

TEST_F(MeetingServerTest, TheSocketServesClientsOfBothKindsAndRefusesWhatItCannotTake) {
    auto p = program();
    std::string id = start_meeting(*p);
    ASSERT_FALSE(id.empty());
    {
        // A client that asks for no count gets none; a text nested deeper than any reader's stack
        // is refused and the audio after it is kept.
        RawLive old(*p, id, false);
        EXPECT_EQ(old.next(), (Json{{"type", "ready"}}));
        old.sock->send_binary(numbered_chunk(0), 5);
        old.sock->send_binary(numbered_chunk(1), 5);
        old.sock->send_text(std::string(900000, '['), 5);
        EXPECT_EQ(old.until("refused")["type"], "refused");
        old.sock->send_binary(numbered_chunk(2), 5);
        old.sock->send_text(R"({"type":"keepalive"})", 5);
        old.sock->send_text(R"({"type":"stop"})", 5);
        EXPECT_TRUE(old.until("stored").is_null()) << "no count for a client that did not ask";
    }
    EXPECT_EQ(chunk_numbers(srv().audio(id)), (std::vector<int>{0, 1, 2}));
    {
        // A client that asks: "ready" says what is stored, and each second of audio is counted.
        RawLive now(*p, id, true);
        EXPECT_EQ(now.next(), (Json{{"type", "ready"}, {"frames", 3 * 1600}}));
        for (int i = 3; i < 13; ++i) now.sock->send_binary(numbered_chunk(i), 5);
        EXPECT_EQ(now.until("stored")["frames"], 13 * 1600);
        // Audio far ahead of the time the meeting has run: refused, what came before is kept.
        std::thread sender([&] {
            const std::string big(1000000, '\0');  // 15.6 s each
            try {
                for (int i = 0; i < 14; ++i) now.sock->send_binary(big, 5);
            } catch (const std::exception&) {  // the server closed meanwhile
            }
        });
        EXPECT_EQ(now.until("error")["message"], "This meeting's audio came faster than it is spoken.");
        sender.join();
    }
    std::string audio = srv().audio(id);
    std::vector<int> first;
    for (int i = 0; i < 13; ++i) first.push_back(i);
    EXPECT_EQ(chunk_numbers(audio.substr(0, 13 * CHUNK_BYTES)), first);
    EXPECT_LT(audio.size(), 13 * CHUNK_BYTES + 11 * std::size_t(1000000)) << "nothing past the allowance";
}

// A socket that goes silent (no audio, no keepalive, no answer to pings) is closed, and the
// account may start a meeting again.
TEST_F(MeetingServerTest, ASilentSocketIsLetGoAndItsMeetingWithIt) {
    setenv("REFSERVER_LIVE_SILENT_SECS", "2", 1);
    test::Server quiet;
    unsetenv("REFSERVER_LIVE_SILENT_SECS");
    test::Program p(quiet, quiet.http(), "quiet@example.com");
    std::string id = start_meeting(p);
    ASSERT_FALSE(id.empty());
    RawLive silent(p, id, true);
    ASSERT_EQ(silent.next()["type"], "ready");
    EXPECT_TRUE(start_meeting(p).empty()) << "refused while the socket is open";
    EXPECT_TRUE(wait_for([&] { return !start_meeting(p).empty(); }, 15));
}

TEST_F(MeetingServerTest, AMeetingFromStartToExportAndDelete) {
    auto p = program();
    Events ev;
    ambrel::test::Lines lines;
    Meeting m(p->link, ev.fn(), "Teams");
    std::string id = m.start();
    EXPECT_TRUE(lines.has("meeting " + id + ": started (Teams)"));
    ASSERT_TRUE(wait_for([&] { return ev.count("status", "Live") == 1; }, 10));
    for (auto& c : spoken_second()) m.feed(c);
    ASSERT_TRUE(wait_for([&] { return ev.count("line") == 1; }, 20));
    Json line = ev.of("line")[0];
    EXPECT_EQ(line["who"], "me");
    EXPECT_EQ(line["name"], "You");
    EXPECT_EQ(line["text"], "heard 1.6 seconds peak 0.50");  // the recognizer /v1/transcribe uses
    std::string notes = m.stop();
    EXPECT_EQ(parse_notes(notes).front().first, "About");
    EXPECT_EQ(ev.of("ended").at(0)["notes"], notes);

    auto list = list_meetings(p->link);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_EQ(list[0]["app"], "Teams");
    EXPECT_EQ(list[0]["ended"], true);
    EXPECT_EQ(list_meetings(p->link, "1.6 seconds").size(), 1u);
    EXPECT_EQ(list_meetings(p->link, "nothing like this").size(), 0u);
    EXPECT_EQ(retitle(p->link, id, "  Weekly   sync "), "Weekly sync");
    EXPECT_EQ(list_meetings(p->link, "weekly").size(), 1u);
    EXPECT_EQ(rename_speaker(p->link, id, "me", "Ada", 1)["who"], "me");
    Json rec = read_meeting(p->link, id);
    EXPECT_EQ(rec["title"], "Weekly sync");
    EXPECT_EQ(rec["lines"].at(0)["name"], "Ada");
    auto [answer, why] = ask_meeting(p->link, id, "How many seconds were heard?");
    ASSERT_TRUE(answer) << *why;
    EXPECT_NE(answer->find("heard 1.6 seconds"), std::string::npos);
    EXPECT_EQ(read_meeting(p->link, id)["chat"].size(), 2u);
    EXPECT_EQ(end_meeting(p->link, id), rec["notes"]);

    // Export writes the server's bytes unchanged.
    for (std::string format : {"docx", "pdf"}) {
        fs::path out = p->dir / ("notes." + format);
        EXPECT_EQ(export_meeting(p->link, id, format, out.string()), out.string());
        HttpRequest r;
        r.url = srv().http() + "/v1/meeting/" + id + "/export?format=" + format +
                "&tz=" + std::to_string(tz_minutes());
        r.headers.emplace_back("Authorization", "Bearer " + p->account.token());
        HttpAnswer direct = HttpClient(Verify{}).send(r);
        ASSERT_EQ(direct.status, 200);
        EXPECT_EQ(sha256_hex(file_text(out)), sha256_hex(direct.body)) << format;
        EXPECT_EQ(file_text(out).substr(0, format == "pdf" ? 4 : 2), format == "pdf" ? "%PDF" : "PK");
        EXPECT_TRUE(lines.has("meeting " + id + ": exported as " + format));
    }
    // A failed export leaves no file, half or whole.
    fs::path nowhere = p->dir / "missing-folder" / "notes.pdf";
    EXPECT_THROW(export_meeting(p->link, id, "pdf", nowhere.string()), MeetingError);
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));
    srv().call(
        "POST", "/_test/next",
        {{"path", "/v1/meeting/" + id + "/export"}, {"status", 503}, {"detail", "Export is resting."}});
    fs::path kept = p->dir / "notes.pdf";
    std::string before = file_text(kept);
    try {
        export_meeting(p->link, id, "pdf", kept.string());
        FAIL() << "a refused export went through";
    } catch (const MeetingError& e) {
        EXPECT_STREQ(e.what(), "Export is resting.");
    }
    EXPECT_EQ(file_text(kept), before);
    for (auto& e : fs::directory_iterator(p->dir.path()))
        EXPECT_EQ(e.path().string().find(".part-"), std::string::npos);

    delete_meeting(p->link, id);
    EXPECT_TRUE(list_meetings(p->link).empty());
    try {
        read_meeting(p->link, id);
        FAIL();
    } catch (const MeetingError& e) {
        EXPECT_STREQ(e.what(), "There is no such meeting.");
    }
}

TEST_F(MeetingServerTest, ChunksArriveUnchangedInOrderOverTls) {
    TrustPaths trust;
    trust.bundle = srv().ca();
    auto p = std::make_unique<test::Program>(srv(), srv().https(),
                                             "tls" + std::to_string(next_user()) + "@example.com", trust);
    Events ev;
    Meeting m(p->link, ev.fn());
    std::string id = m.start();
    ASSERT_TRUE(wait_for([&] { return ev.count("status", "Live") == 1; }, 10));
    for (int i = 0; i < 300; ++i) m.feed(numbered_chunk(i));
    m.stop();
    auto got = chunk_numbers(srv().audio(id));
    std::vector<int> want(300);
    for (int i = 0; i < 300; ++i) want[i] = i;
    EXPECT_EQ(got, want);
}

TEST_F(MeetingServerTest, AnUntrustedCertificateIsSaidAndRetried) {
    auto p = program();
    p->settings.set("server", srv().https());  // the test root is not in the usual bundle
    Events ev;
    ambrel::test::Lines lines;
    Meeting m(p->link, ev.fn());
    p->settings.set("server", srv().http());
    std::string id = m.start();
    p->settings.set("server", srv().https());
    ASSERT_TRUE(wait_for([&] { return ev.count("status") >= 3; }, 15));
    m.stop(0.5);
    bool said = false;
    for (auto& e : ev.of("status"))
        said = said ||
               e["text"] ==
                   "Can't reach the server: your network checks secure connections and Ambrel doesn't trust "
                   "it. Ask IT to allow 127.0.0.1. Retrying...";
    EXPECT_TRUE(said);
    EXPECT_TRUE(lines.has("meeting " + id + ": connect failed: CertificateError"));
}

TEST_F(MeetingServerTest, AnotherMeetingIsRefusedAndAServerCloseIsReconnected) {
    auto p = program();
    Events ev;
    ambrel::test::Lines lines;
    Meeting a(p->link, ev.fn());
    std::string id = a.start();
    ASSERT_TRUE(wait_for([&] { return ev.count("status", "Live") == 1; }, 10));
    Meeting b(p->link, nullptr);
    try {
        b.start();
        FAIL() << "a second meeting started";
    } catch (const MeetingError& e) {
        EXPECT_STREQ(e.what(), "Another meeting is being recorded on this account.");
    }
    // The server sends what the client does not know, then closes the connection.
    srv().call("POST", "/_test/meetings/" + id + "/say",
               {{"messages", {R"({"type": "sparkle", "n": 1})", "{broken"}}, {"close", true}});
    ASSERT_TRUE(wait_for([&] { return ev.count("status", "Live") == 2; }, 15));
    EXPECT_EQ(ev.count("sparkle"), 1);
    EXPECT_EQ(ev.count("status", "Connection lost. Reconnecting..."), 1);
    EXPECT_TRUE(lines.has("meeting " + id + ": unreadable message from the server: {broken"));
    a.stop();
}

TEST_F(MeetingServerTest, LongerThanTheBacklogOfflineDropsTheOldestAndCountsThemExactly) {
    auto p = program();
    Events ev;
    std::atomic<double> t{1e9};
    MeetingClock fast{[&] { return t.load(); },
                      [&](double d) {
                          t = t + d;
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      }};
    Meeting m(p->link, ev.fn(), "", fast);
    std::string id = m.start();
    ASSERT_TRUE(wait_for([&] { return ev.count("status", "Live") == 1; }, 10));
    for (int i = 0; i < 50; ++i) m.feed(numbered_chunk(i));
    ASSERT_TRUE(wait_for([&] { return srv().audio(id).size() == 50 * CHUNK_BYTES; }, 10));
    srv().stop();
    ASSERT_TRUE(wait_for([&] { return ev.count("status", "Can't reach the server. Retrying...") >= 1; }, 10));
    for (int i = 50; i < 1400; ++i) m.feed(numbered_chunk(i));
    EXPECT_EQ(m.dropped(), 150u);
    ASSERT_TRUE(wait_for([&] { return ev.count("status", "Can't reach the server. Retrying...") >= 5; }, 20));
    srv().start();
    ASSERT_TRUE(wait_for([&] { return ev.count("status", "Live") == 2; }, 30));
    m.stop();
    std::vector<int> want;
    for (int i = 0; i < 50; ++i) want.push_back(i);
    for (int i = 200; i < 1400; ++i) want.push_back(i);
    EXPECT_EQ(chunk_numbers(srv().audio(id)), want);
    EXPECT_EQ(m.dropped(), 150u);
}

// Numbered chunks into a meeting at the capture's own pace (one each 100 ms), until stop().
class PacedFeed {
  public:
    explicit PacedFeed(Meeting& m)
        : thread_([this, &m] {
              auto next = std::chrono::steady_clock::now();
              while (feeding_) {
                  m.feed(numbered_chunk(fed_++));
                  next += std::chrono::milliseconds(100);
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~PacedFeed() { stop(); }
    void stop() {
        feeding_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // 0, 1, ... up to the last chunk fed.
    std::vector<int> numbers() const {
        std::vector<int> out(static_cast<std::size_t>(fed_.load()));
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int>(i);
        return out;
    }

  private:
    std::atomic<bool> feeding_{true};
    std::atomic<int> fed_{0};
    std::thread thread_;
};

// The real outage: the server is away for 20 s while the capture goes on at its own pace.
TEST_F(MeetingServerTest, ATwentySecondOutageLosesNothing) {
    auto p = program();
    Events ev;
    ambrel::test::Lines lines;
    Meeting m(p->link, ev.fn());
    std::string id = m.start();
    ASSERT_TRUE(wait_for([&] { return ev.count("status", "Live") == 1; }, 10));
    PacedFeed feed(m);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    srv().stop();
    std::this_thread::sleep_for(std::chrono::seconds(20));
    srv().start();
    bool back = wait_for([&] { return ev.count("status", "Live") == 2; }, 30);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    feed.stop();
    m.stop();
    ASSERT_TRUE(back);
    std::vector<int> want = feed.numbers();
    EXPECT_EQ(chunk_numbers(srv().audio(id)), want);
    EXPECT_EQ(m.dropped(), 0u);
    EXPECT_TRUE(lines.has("meeting " + id + ": ended"));
}

// A server that hangs for a minute mid-meeting: the connection stays open but nothing comes back.
// The line counts as lost and says so, the capture's audio waits in the backlog, and the meeting
// goes on when the server answers again, the audio arriving in order.
TEST_F(MeetingServerTest, AServerThatAnswersNothingForAMinute) {
    auto p = program();
    Events ev;
    Meeting m(p->link, ev.fn());
    std::string id = m.start();
    ASSERT_TRUE(wait_for([&] { return ev.count("status", "Live") == 1; }, 10));
    PacedFeed feed(m);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    srv().freeze();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    auto lost = ev.of("status");
    srv().thaw();
    bool back = wait_for([&] { return ev.count("status", "Live") == 2; }, 60);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    feed.stop();
    m.stop();
    ASSERT_TRUE(back);
    ASSERT_GE(lost.size(), 2u);
    EXPECT_NE(lost.back()["text"], "Live");  // the window shows the trouble while it lasts
    EXPECT_EQ(m.dropped(), 0u);
    std::vector<int> got = chunk_numbers(srv().audio(id));
    std::vector<int> want = feed.numbers();
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ambrel::meetings
