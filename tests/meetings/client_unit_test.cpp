// The session client against a scripted socket and a fake clock: reconnect waits, the server's
// error messages, pause and keepalive, unknown and unreadable messages, the backlog.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "meetings/meeting_client.h"
#include "support/log_lines.h"

namespace ambrel::meetings {
namespace {

TEST(MeetingSocket, AddressAndIds) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://api.example.com", "wss://api.example.com/v1/meeting/m1/live"},
        {"http://127.0.0.1:8080/base", "ws://127.0.0.1:8080/base/v1/meeting/m1/live"},
        {"https://h/x/http://y", "wss://h/x/http://y/v1/meeting/m1/live"},
    };
    for (const auto& [base, want] : cases) EXPECT_EQ(socket_url(base, "m1"), want);
    EXPECT_EQ(id_path("ab-12_x.y"), "ab-12_x.y");
    EXPECT_EQ(id_path("../x?y#z"), "..%2Fx%3Fy%23z");
    EXPECT_EQ(id_path(".."), "%2E%2E");
}

TEST(MeetingBacklog, FullGivesUpTheOldestAndCountsIt) {
    Backlog q;
    for (int i = 0; i < 1250; ++i) q.push(std::to_string(i));
    EXPECT_EQ(q.size(), BACKLOG);
    EXPECT_EQ(q.dropped(), 50u);
    EXPECT_EQ(q.take(0), "50");
    q.put_front("50");
    q.push("1250");
    EXPECT_EQ(q.take(0), "51");  // the put-back chunk was the oldest of a full backlog
    EXPECT_EQ(q.dropped(), 51u);
}

// One scripted connection after another; each records what the client sent.
struct Script {
    struct Conn {
        bool refuse = false;
        std::deque<std::string> says;  // sent to the client once open
        bool hold = true;              // stay open after saying everything (else end)
    };
    std::mutex m;
    std::condition_variable cv;
    std::deque<Conn> conns;
    std::vector<double> opened_at;
    std::vector<std::string> texts;
    std::vector<std::string> binaries;
    std::atomic<bool> drop{false};
    std::deque<std::string> later;  // said to the open connection as soon as it is there
    std::function<double()> now;

    void say(const std::string& message) {
        {
            std::lock_guard<std::mutex> g(m);
            later.push_back(message);
        }
        cv.notify_all();
    }

    SocketMaker maker() {
        return [this](const Verify&) -> std::unique_ptr<LiveSocket> { return std::make_unique<Sock>(this); };
    }
    struct Sock : LiveSocket {
        Script* s;
        Conn c;
        bool closed = false;
        explicit Sock(Script* script) : s(script) {}
        void open(const std::string&, const Headers& h, double) override {
            std::lock_guard<std::mutex> g(s->m);
            s->opened_at.push_back(s->now());
            EXPECT_EQ(h.at(0).first, "Authorization");
            if (s->conns.empty())
                throw NetError(NetKind::refused, {{"ConnectionRefused", "refused"}}, 0, 111);
            c = s->conns.front();
            s->conns.pop_front();
            if (c.refuse) throw NetError(NetKind::refused, {{"ConnectionRefused", "refused"}}, 0, 111);
        }
        void send_binary(const std::string& b, double) override {
            std::lock_guard<std::mutex> g(s->m);
            s->binaries.push_back(b);
        }
        void send_text(const std::string& t, double) override {
            std::lock_guard<std::mutex> g(s->m);
            s->texts.push_back(t);
            if (t.find("\"stop\"") != std::string::npos) {
                closed = true;
                s->cv.notify_all();
            }
        }
        std::optional<std::string> receive() override {
            std::unique_lock<std::mutex> g(s->m);
            if (!c.says.empty()) {
                auto m = c.says.front();
                c.says.pop_front();
                return m;
            }
            if (!c.hold) return std::nullopt;
            s->cv.wait(g, [&] { return closed || s->drop.load() || !s->later.empty(); });
            if (!closed && !s->drop && !s->later.empty()) {
                auto m = s->later.front();
                s->later.pop_front();
                return m;
            }
            s->drop = false;
            return std::nullopt;
        }
        void close() override {
            std::lock_guard<std::mutex> g(s->m);
            closed = true;
            s->cv.notify_all();
        }
    };
};

// A server for the HTTP side: the start gives "m1", the end gives notes, a read gives `record`.
MeetingLink fake_link(Script& script, std::vector<std::string>* paths = nullptr,
                      Json record = Json::object()) {
    MeetingLink l;
    l.request = [paths, record](const std::string& method, const std::string& path, double,
                                const RequestArgs& args) {
        if (paths) {
            std::string q;
            for (auto& [k, v] : args.query) q += (q.empty() ? "?" : "&") + k + "=" + v;
            paths->push_back(method + " " + path + q);
        }
        HttpAnswer a;
        a.status = 200;
        a.content_type = "application/json";
        a.body = path.find("/start") != std::string::npos      ? R"({"id": "m1"})"
                 : method == "GET" && path == "/v1/meeting/m1" ? record.dump()
                                                               : R"({"notes": "About: done"})";
        return std::optional<HttpAnswer>(a);
    };
    l.token = [] { return std::string("tok"); };
    l.base = [] { return std::string("http://127.0.0.1:1"); };
    l.socket = script.maker();
    return l;
}

// Sleeps move the clock at once.
struct FakeClock {
    std::atomic<double> t{1000};
    MeetingClock clock() {
        return MeetingClock{[this] { return t.load(); },
                            [this](double d) {
                                t = t + d;
                                std::this_thread::sleep_for(std::chrono::microseconds(200));
                            }};
    }
};

struct Events {
    std::mutex m;
    std::vector<Json> all;
    OnEvent fn() {
        return [this](const Json& e) {
            std::lock_guard<std::mutex> g(m);
            all.push_back(e);
        };
    }
    std::vector<std::string> statuses() {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::string> out;
        for (auto& e : all)
            if (e["type"] == "status") out.push_back(e["text"]);
        return out;
    }
    std::vector<Json> of(const std::string& type) {
        std::lock_guard<std::mutex> g(m);
        std::vector<Json> out;
        for (auto& e : all)
            if (e["type"] == type) out.push_back(e);
        return out;
    }
};

bool eventually(const std::function<bool()>& ok, double secs = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ok();
}

TEST(MeetingReconnect, WaitsFollowTheRetryList) {
    Script s;
    FakeClock fc;
    s.now = [&] { return fc.t.load(); };
    const Script::Conn refused{true, {}, true};
    s.conns = {refused, refused, refused, {false, {R"({"type": "ready"})"}, true}, refused, refused};
    Events ev;
    Meeting m(fake_link(s), ev.fn(), "Zoom", fc.clock());
    m.start();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(s.m);
        return s.opened_at.size() == 4;
    }));
    s.drop = true;
    s.cv.notify_all();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(s.m);
        return s.opened_at.size() >= 7;
    }));
    std::vector<double> waits;
    {
        std::lock_guard<std::mutex> g(s.m);
        for (std::size_t i = 1; i < 7; ++i)
            waits.push_back(std::round((s.opened_at[i] - s.opened_at[i - 1]) * 10) / 10);
    }
    // Three failures wait 1, 2, 4 s; a connection that was live and dropped waits 1 s; then 2, 4.
    EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 1, 2, 4}));
    auto st = ev.statuses();
    ASSERT_GE(st.size(), 8u);
    EXPECT_EQ(st[0], "Connecting...");
    EXPECT_EQ(st[1], "Can't reach the server. Retrying...");
    EXPECT_EQ(st[2], "Reconnecting...");
    EXPECT_NE(std::find(st.begin(), st.end(), "Live"), st.end());
    EXPECT_NE(std::find(st.begin(), st.end(), "Connection lost. Reconnecting..."), st.end());
    EXPECT_EQ(m.stop(0.5), "About: done");
}

TEST(MeetingReconnect, ServerErrorsAreFinalUnlessTheySayOtherwise) {
    struct Case {
        std::string message;
        double grace;  // seconds of grace still ahead; 0: none
        std::string shown;
        bool final;
    };
    const Case cases[] = {
        {"Busy. Reconnecting...", 0, "Busy. Reconnecting...", false},
        {"Another meeting is still finishing.", 35, "Another meeting is still finishing.", false},
        {"Another meeting is still finishing.", 0, "Another meeting is still finishing.", true},
        {"Another meeting is still finishing.", -1, "Another meeting is still finishing.", true},
        {"", 0, "Problem on the server.", true},
        {"Your plan has no meetings.", 0, "Your plan has no meetings.", true},
    };
    for (const auto& c : cases) {
        Script s;
        FakeClock fc;
        s.now = [&] { return fc.t.load(); };
        Json err{{"type", "error"}, {"message", c.message}};
        s.conns = {{false, {R"({"type": "ready"})", err.dump()}, false},
                   {false, {R"({"type": "ready"})"}, true}};
        Events ev;
        test::Lines lines;
        Meeting m(fake_link(s), ev.fn(), "", fc.clock());
        if (c.grace != 0) m.grace_until = fc.t.load() + c.grace;
        m.start();
        if (c.final) {
            EXPECT_TRUE(m.wait_done(5)) << c.message;
            std::lock_guard<std::mutex> g(s.m);
            EXPECT_EQ(s.opened_at.size(), 1u) << c.message;
        } else {
            EXPECT_TRUE(eventually([&] {
                std::lock_guard<std::mutex> g(s.m);
                return s.opened_at.size() == 2;
            })) << c.message;
        }
        auto errors = ev.of("status");
        bool seen = false;
        for (auto& e : errors)
            if (e["text"] == c.shown && e.contains("final")) {
                seen = true;
                EXPECT_EQ(e["final"], c.final) << c.message;
                EXPECT_EQ(e["ok"], false);
            }
        EXPECT_TRUE(seen) << c.message;
        EXPECT_TRUE(lines.has("meeting m1: server said: " + c.shown));
        m.stop(0.5);
    }
}

TEST(MeetingStream, PassesOnWhatItDoesNotKnowAndSkipsWhatItCannotRead) {
    Script s;
    FakeClock fc;
    s.now = [&] { return fc.t.load(); };
    s.conns = {{false,
                {R"({"type": "ready"})",
                 R"({"type": "line", "id": 1, "who": "me", "name": "", "at": 0, "text": "hi"})", "not json{",
                 R"([1, 2])", R"({"type": "confetti", "n": 3})", R"({"type": "notes", "text": "About: x"})"},
                true}};
    Events ev;
    test::Lines lines;
    Meeting m(fake_link(s), ev.fn(), "", fc.clock());
    m.start();
    ASSERT_TRUE(eventually([&] { return ev.of("notes").size() == 1; }));
    ASSERT_EQ(ev.of("line").size(), 1u);
    EXPECT_EQ(ev.of("line")[0]["text"], "hi");
    ASSERT_EQ(ev.of("confetti").size(), 1u);
    EXPECT_EQ(ev.of("confetti")[0]["n"], 3);
    EXPECT_TRUE(lines.has("meeting m1: unreadable message from the server: not json{"));
    EXPECT_TRUE(lines.has("meeting m1: unreadable message from the server: [1, 2]"));
    for (int i = 0; i < 5; ++i) m.feed(std::string(CHUNK_BYTES, char(i)));
    std::string notes = m.stop(5);
    m.feed("late");  // ignored once stopping
    EXPECT_EQ(notes, "About: done");
    std::lock_guard<std::mutex> g(s.m);
    ASSERT_EQ(s.binaries.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.binaries[i], std::string(CHUNK_BYTES, char(i)));
    EXPECT_EQ(s.texts.back(), R"({"type":"stop"})");
    auto ended = ev.of("ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["notes"], "About: done");
}

Json line_event(long long id, const std::string& text, double at = 0) {
    return Json{{"type", "line"}, {"id", id}, {"who", "me"}, {"name", ""}, {"at", at}, {"text", text}};
}

TEST(MeetingStream, ForgedOrDamagedEventsNeverReachTheWindow) {
    auto with = [](Json e, const char* key, Json v) {
        e[key] = std::move(v);
        return e.dump();
    };
    const Json good = line_event(1, "hi");
    Script s;
    FakeClock fc;
    s.now = [&] { return fc.t.load(); };
    s.conns = {{false,
                {R"({"type": "ready"})", good.dump(),
                 // lines: a start no number can hold, before the meeting, as text; blank or no words;
                 // no speaker; an id that is no whole number; an id already shown
                 with(line_event(2, "x"), "at", 1e308), with(line_event(3, "x"), "at", -1),
                 with(line_event(4, "x"), "at", "3"), with(line_event(5, "x"), "text", ""),
                 with(line_event(6, "x"), "text", "   "), with(line_event(7, "x"), "text", 7),
                 with(line_event(8, "x"), "who", ""), with(line_event(9, "x"), "id", "x"),
                 with(line_event(9, "x"), "id", 1.5), line_event(1, "again").dump(),
                 // other events with fields of the wrong kind
                 R"({"type": "partial", "who": "me"})", R"({"type": "drop", "id": "x"})",
                 R"({"type": "notes", "text": 5})",
                 // nested far deeper than any reader's stack
                 std::string(100000, '[') + std::string(100000, ']'), line_event(10, "there", 2.5).dump(),
                 R"({"type": "notes", "text": "About: x"})"},
                true}};
    Events ev;
    test::Lines lines;
    Meeting m(fake_link(s), ev.fn(), "", fc.clock());
    m.start();
    ASSERT_TRUE(eventually([&] { return ev.of("notes").size() == 1; }));
    std::vector<std::string> shown;
    for (auto& l : ev.of("line")) shown.push_back(l["text"]);
    EXPECT_EQ(shown, (std::vector<std::string>{"hi", "there"}));
    EXPECT_TRUE(ev.of("partial").empty());
    EXPECT_TRUE(ev.of("drop").empty());
    EXPECT_TRUE(lines.has("meeting m1: skipped a \"line\" from the server with a bad \"at\""));
    EXPECT_TRUE(lines.has("meeting m1: unreadable message from the server: [[[["));
    m.stop(2);
    // The same rule for the lines of a record that was read.
    Json rec = clean_record(Json{{"lines", Json::array({good, Json::parse(with(good, "at", 1e308))})}});
    EXPECT_EQ(rec["lines"].size(), 1u);
}

// The acknowledged stream: what the server says it stored is forgotten, what it lacks after a
// reconnect goes out again first, and the lines said meanwhile are fetched, each shown once.
TEST(MeetingStream, AfterAReconnectWhatTheServerLacksGoesOutAgain) {
    Script s;
    FakeClock fc;
    s.now = [&] { return fc.t.load(); };
    s.conns = {{false, {R"({"type": "ready", "frames": 0})", line_event(1, "one").dump()}, true},
               {false, {R"({"type": "ready", "frames": 4000})"}, true}};
    Json record{{"lines", Json::array({line_event(1, "one"), line_event(2, "said while away", 3)})},
                {"notes", "About: caught up"}};
    std::vector<std::string> paths;
    Events ev;
    Meeting m(fake_link(s, &paths, record), ev.fn(), "", fc.clock());
    m.start();
    ASSERT_TRUE(eventually([&] { return ev.of("line").size() == 1; }));
    std::vector<std::string> chunks;
    for (int i = 0; i < 5; ++i) chunks.push_back(std::string(CHUNK_BYTES, char('a' + i)));
    for (auto& c : chunks) m.feed(c);
    auto sent = [&] {
        std::lock_guard<std::mutex> g(s.m);
        return s.binaries.size();
    };
    ASSERT_TRUE(eventually([&] { return sent() == 5; }));
    s.say(R"({"type": "stored", "frames": 3200})");  // two chunks of 1,600 frames
    ASSERT_TRUE(eventually([&] { return m.stored() == 3200; }));
    s.drop = true;
    s.cv.notify_all();
    // The server had 4,000 frames at the reconnect: half of the third chunk and the rest again.
    ASSERT_TRUE(eventually([&] { return sent() == 8; }));
    {
        std::lock_guard<std::mutex> g(s.m);
        EXPECT_EQ(s.binaries[5], chunks[2].substr(800 * FRAME_BYTES));
        EXPECT_EQ(s.binaries[6], chunks[3]);
        EXPECT_EQ(s.binaries[7], chunks[4]);
    }
    ASSERT_TRUE(eventually([&] { return ev.of("line").size() == 2; }));
    EXPECT_EQ(ev.of("line")[1]["text"], "said while away");
    EXPECT_TRUE(std::find(paths.begin(), paths.end(), "GET /v1/meeting/m1?after=1") != paths.end());
    ASSERT_TRUE(eventually([&] { return ev.of("notes").size() == 1; }));
    m.stop(2);
}

// A server that keeps no count (no "frames" in "ready"): the stream goes on as it always did,
// nothing written to the old socket goes out twice.
TEST(MeetingStream, AServerThatSaysNothingOfWhatItStoredGetsEachChunkOnce) {
    Script s;
    FakeClock fc;
    s.now = [&] { return fc.t.load(); };
    s.conns = {{false, {R"({"type": "ready"})"}, true}, {false, {R"({"type": "ready"})"}, true}};
    Events ev;
    Meeting m(fake_link(s), ev.fn(), "", fc.clock());
    m.start();
    ASSERT_TRUE(eventually([&] { return ev.statuses().size() >= 2; }));
    for (int i = 0; i < 3; ++i) m.feed(std::string(CHUNK_BYTES, char('a' + i)));
    auto sent = [&] {
        std::lock_guard<std::mutex> g(s.m);
        return s.binaries.size();
    };
    ASSERT_TRUE(eventually([&] { return sent() == 3; }));
    s.drop = true;
    s.cv.notify_all();
    ASSERT_TRUE(eventually([&] {
        auto st = ev.statuses();
        return std::count(st.begin(), st.end(), "Live") == 2;
    }));
    m.feed(std::string(CHUNK_BYTES, 'z'));
    ASSERT_TRUE(eventually([&] { return sent() == 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> g(s.m);
        EXPECT_EQ(s.binaries.size(), 4u);
        EXPECT_EQ(s.binaries[3], std::string(CHUNK_BYTES, 'z'));
    }
    EXPECT_EQ(m.stored(), 0);
    m.stop(2);
}

TEST(MeetingStream, OfflineBacklogDropsTheOldestAndSaysSoAtTheEnd) {
    Script s;  // no connection ever succeeds
    FakeClock fc;
    s.now = [&] { return fc.t.load(); };
    Events ev;
    test::Lines lines;
    std::vector<std::string> paths;
    Meeting m(fake_link(s, &paths), ev.fn(), "", fc.clock());
    m.start();
    for (int i = 0; i < 1250; ++i) m.feed(std::string(8, 'x'));
    EXPECT_EQ(m.backlog(), BACKLOG);
    m.stop(2);
    EXPECT_EQ(m.dropped(), 50u);
    EXPECT_TRUE(lines.has("meeting m1: offline at stop; 1200 chunks not sent"));
    EXPECT_TRUE(lines.has("meeting m1: ended, 50 chunks dropped while offline"));
    EXPECT_EQ(paths.back(), "POST /v1/meeting/m1/end");
}

TEST(MeetingStream, PausedSendsPauseOnceThenKeepalives) {
    Script s;
    FakeClock fc;
    s.now = [&] { return fc.t.load(); };
    s.conns = {{false, {R"({"type": "ready"})"}, true}};
    Meeting m(fake_link(s), nullptr, "", fc.clock());
    m.paused = true;
    m.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(5600));
    {
        std::lock_guard<std::mutex> g(s.m);
        EXPECT_EQ(s.texts, (std::vector<std::string>{R"({"type":"pause"})", R"({"type":"keepalive"})"}));
    }
    m.paused = false;
    m.feed(std::string(CHUNK_BYTES, 'a'));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(s.m);
        return s.binaries.size() == 1;
    }));
    m.paused = true;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(s.m);
        return s.texts.size() == 3;
    }));
    std::lock_guard<std::mutex> g(s.m);
    EXPECT_EQ(s.texts.back(), R"({"type":"pause"})");  // audio went out unpaused, so pause is said again
}

TEST(MeetingStart, NoIdMeansNoEndRequest) {
    Script s;
    std::vector<std::string> paths;
    MeetingLink l = fake_link(s, &paths);
    l.token = [] { return std::string(); };
    Events ev;
    Meeting m(l, ev.fn());
    try {
        m.start();
        FAIL();
    } catch (const MeetingError& e) {
        EXPECT_STREQ(e.what(), SIGN_IN_FIRST);
    }
    EXPECT_EQ(m.stop(), "");
    EXPECT_TRUE(paths.empty());
    ASSERT_EQ(ev.of("ended").size(), 1u);
    EXPECT_EQ(ev.of("ended")[0]["notes"], "");
}

}  // namespace
}  // namespace ambrel::meetings
