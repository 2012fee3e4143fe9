/*
 * Drives the Transcriber through whole dictations with the upload, screen reads, downloads and
 * speech engine replaced by fakes that record what they were given. A dictation goes through begin
 * with the audio already captured, feed for each later block, and finish with the full samples and
 * a token; the result's server call then waits for the reply of an upload that runs on the pool.
 * The second half covers the local path, where prefetch puts a checked model file on disk and
 * local loads it and runs it. Both halves share one fixture, so a test changes a fake's fields to
 * choose the outcome.
 */
#include "speech/transcriber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <thread>

#include "core/health.h"
#include "core/log.h"
#include "encoder/bytes.h"
#include "encoder/ogg_decode.h"
#include "encoder/wav.h"
#include "speech/sha256.h"
#include "support/tempdir.h"

namespace ambrel {
namespace {

struct Sent {
    std::string data, ctype, tok, screen;
    bool ai = false;
    double secs = 0;
};

// A sine at 16000 samples a second with peak 0.3, so n = 3200 is 0.2 s of sound.
std::vector<float> tone(std::size_t n, double f) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * f * static_cast<double>(i) / 16000.0));
    return x;
}

std::vector<Block> blocks_of(const std::vector<float>& x, std::size_t from, std::size_t to) {
    std::vector<Block> out;
    // The last block is cut short at `to` when the range is not a multiple of BLOCK. `to` must not
    // exceed x.size(), since nothing here checks it.
    for (std::size_t at = from; at < to; at += BLOCK)
        out.emplace_back(x.begin() + static_cast<long>(at),
                         x.begin() + static_cast<long>(std::min(to, at + BLOCK)));
    return out;
}

// Screen reads that finish when the test says so.
struct FakeScreen final : ScreenWordsPort {
    std::mutex m;
    Handle next = 1;
    std::set<Handle> done;
    bool off = false, fail = false;
    // Handles count up from 1 in the order of the begin calls, so a test can tell which dictation
    // a word list belongs to. A failing or switched-off read uses up no handle.
    std::optional<Handle> begin() override {
        if (fail) throw std::logic_error("no accessibility bus");
        if (off) return std::nullopt;
        std::lock_guard<std::mutex> g(m);
        return next++;
    }
    std::vector<std::string> take(Handle h) override {
        std::lock_guard<std::mutex> g(m);
        // An unfinished read gives no words instead of waiting. Once finished, handle 2 gives
        // "Word2" and "Ambrel", which header joins as "Word2,Ambrel".
        if (!done.count(h)) return {};
        return {"Word" + std::to_string(h), "Ambrel"};
    }
    std::string header(const std::vector<std::string>& words) override {
        std::string s;
        for (auto& w : words) s += (s.empty() ? "" : ",") + w;
        return s;
    }
};

// Holds all that a Transcriber is given by pointer. Each test makes its Transcriber as a local, so
// it is destroyed before the settings, pool, encoder and screen it points to.
struct Fixture : ::testing::Test {
    test::TempDir dir;
    Settings settings{dir / "settings.json"};
    Pool pool{POOL_SIZE, "speech-test"};
    Encoder encoder;
    FakeScreen screen;
    std::mutex m;
    std::vector<Sent> sent;
    // Looked up anew for each upload, so a test may replace it between dictations, once earlier
    // uploads have been answered.
    std::function<Reply(const Sent&)> answer = [](const Sent&) {
        return Reply{"ok", "hello", false, "", "server"};
    };
    std::atomic<int> warmed{0};
    std::vector<std::string> lines;
    std::mutex lines_m;
    // Declared after the lines and their mutex, so it is destroyed before them and cannot write to
    // a list that is gone.
    LogTap tap{[this](const std::string& l) {
        std::lock_guard<std::mutex> g(lines_m);
        lines.push_back(l);
    }};

    TranscriberOptions options(Encoder* enc = nullptr) {
        TranscriberOptions o;
        o.settings = &settings;
        o.upload = [this](const std::string& data, const std::string& ctype, bool ai, double secs,
                          const std::string& tok, const std::string& header) {
            // The order here follows the fields of Sent, not the callback's parameters: the four
            // strings come first, then ai and secs.
            Sent s{data, ctype, tok, header, ai, secs};
            {
                std::lock_guard<std::mutex> g(m);
                sent.push_back(s);
            }
            // Called after the lock is released, because some tests make the answer wait on a
            // gate; holding the lock would keep a second upload from being recorded.
            return answer(s);
        };
        o.warm = [this] { ++warmed; };
        o.screen = &screen;
        o.encoder = enc ? enc : &encoder;
        o.pool = &pool;
        o.models_dir = dir / "models";
        return o;
    }
    bool logged(const std::string& prefix) {
        std::lock_guard<std::mutex> g(lines_m);
        // rfind with start 0 can match only at the beginning of the line, so this is a prefix test
        // and the changing tail, such as a load time, is ignored.
        for (auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

TEST_F(Fixture, UploadsTheOggOfPrerollAndBlocksWithTheNote) {
    Transcriber t(options());
    // Set after the Transcriber is built, so the check on `ai` below shows that the setting is
    // read later than construction.
    settings.set("ai", false);
    std::vector<float> x = tone(16000 * 2, 330);
    // 11200 of the 32000 samples go in as pre-roll and the remaining 20800 are fed. The decoded
    // sound must match the whole, so a lost or doubled pre-roll would show in its length or its
    // correlation.
    t.begin(blocks_of(x, 0, 11200));
    for (auto& b : blocks_of(x, 11200, x.size())) t.feed(b);
    auto r = t.finish(x, "tok-1");
    EXPECT_GT(r->t0, 1e9);
    Reply reply = r->server();
    EXPECT_EQ(reply.status, "ok");
    EXPECT_EQ(reply.text, "hello");
    std::smatch mm;
    ASSERT_TRUE(
        std::regex_match(reply.note, mm, std::regex(R"(server \[(\d+) KB ogg, encode wait (\d+) ms\])")))
        << reply.note;
    ASSERT_EQ(sent.size(), 1u);
    const Sent& s = sent[0];
    EXPECT_EQ(std::stoul(mm[1]), s.data.size() / 1024);
    EXPECT_EQ(s.ctype, "audio/ogg");
    EXPECT_FALSE(s.ai);
    EXPECT_DOUBLE_EQ(s.secs, 2.0);
    EXPECT_EQ(s.tok, "tok-1");
    EXPECT_EQ(s.screen, "");  // the read was not done at send time: sent without
    EXPECT_EQ(warmed.load(), 1);
    test::Decoded d = test::decode_ogg_opus(s.data);
    // Decoded length may differ by 320 samples, which is 20 ms at this rate.
    EXPECT_NEAR(static_cast<double>(d.samples.size()), static_cast<double>(x.size()), 320.0);
    EXPECT_GT(test::correlation(x, d.samples), 0.9);
}

TEST_F(Fixture, SendsWavWhenTheEncoderFailsOrIsGone) {
    // The factory throws when the encoder asks for its writer, which stands for a library that
    // cannot be used. After one such failure available() is false, and the second dictation gets
    // no stream.
    Encoder broken([]() -> std::unique_ptr<SampleWriter> { throw std::runtime_error("no libopus"); });
    Transcriber t(options(&broken));
    std::vector<float> x = tone(3200, 440);
    t.begin({});
    t.feed(Block(x.begin(), x.begin() + 320));
    Reply first = t.finish(x, "tok")->server();
    EXPECT_NE(first.note.find(" KB wav, encode wait "), std::string::npos) << first.note;
    EXPECT_FALSE(broken.available());
    t.begin({});  // no stream at all now
    Reply second = t.finish(x, "tok")->server();
    ASSERT_EQ(sent.size(), 2u);
    for (auto& s : sent) {
        EXPECT_EQ(s.ctype, "audio/wav");
        // The WAV is made from the samples given to finish, not from the blocks fed: only 320 of
        // the 3200 samples were fed, yet all are sent. At two bytes each plus the header that is
        // just over 6400 bytes, which the note rounds down to 6 KB.
        EXPECT_EQ(s.data, wav(x));
    }
    // No stream: nothing to wait for beyond making the WAV (a slow build may still count a millisecond).
    EXPECT_EQ(second.note.rfind("server [6 KB wav, encode wait ", 0), 0u) << second.note;
}

TEST_F(Fixture, ResultOutcomes) {
    Transcriber t(options());
    // Thrown away: nothing sent, answered at once.
    t.begin(blocks_of(tone(3200, 200), 0, 3200));
    // Empty samples mean the dictation was thrown away, even though begin was given blocks.
    auto dropped = t.finish({}, "tok");
    Reply nothing = dropped->server(5.0);
    EXPECT_EQ(nothing.status, "error");
    EXPECT_EQ(nothing.detail, "nothing was sent");

    std::promise<void> release;
    auto gate = release.get_future().share();
    answer = [gate](const Sent&) {
        gate.wait();
        return Reply{"ok", "late", false, "", ""};
    };
    t.begin({});
    auto slow = t.finish(tone(1600, 200), "tok");
    // The wait of 0.2 s is printed in whole seconds, hence "0s". Timing out does not use up the
    // result: the same object gives the late reply once the gate opens.
    Reply timeout = slow->server(0.2);
    EXPECT_EQ(timeout.status, "server_error");
    EXPECT_EQ(timeout.detail, "no answer in 0s");
    release.set_value();
    EXPECT_EQ(slow->server().text, "late");

    answer = [](const Sent&) -> Reply { throw std::runtime_error(std::string(300, 'x')); };
    t.begin({});
    Reply raised = t.finish(tone(1600, 200), "tok")->server();
    EXPECT_EQ(raised.status, "error");
    EXPECT_EQ(raised.detail.rfind("runtime_error: xxx", 0), 0u);
    // The detail is cut to 120 characters: 15 for "runtime_error: " and 105 of the 300 x's.
    EXPECT_EQ(raised.detail.size(), 120u);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(Fixture, OverlappingDictationsKeepTheirOwnStreamAndScreenRead) {
    Transcriber t(options());
    std::promise<void> release;
    auto gate = release.get_future().share();
    answer = [gate](const Sent& s) {
        gate.wait();
        // Sends the screen header back as the text, so each reply shows which screen read went
        // with that dictation.
        return Reply{"ok", s.screen, false, "", ""};
    };
    std::vector<float> a = tone(8000, 300), b = tone(16000, 500);
    t.begin(blocks_of(a, 0, 3200));
    for (auto& blk : blocks_of(a, 3200, a.size())) t.feed(blk);
    auto ra = t.finish(a, "tok-a");
    t.begin(blocks_of(b, 0, 3200));  // the first is still uploading
    for (auto& blk : blocks_of(b, 3200, b.size())) t.feed(blk);
    screen.done = {1, 2};
    auto rb = t.finish(b, "tok-b");
    release.set_value();
    EXPECT_EQ(ra->server().text, "Word1,Ambrel");
    EXPECT_EQ(rb->server().text, "Word2,Ambrel");
    ASSERT_EQ(sent.size(), 2u);
    for (auto& s : sent) {
        auto d = test::decode_ogg_opus(s.data);
        // Uploads may be recorded in either order, so the token, not the position, picks the sound
        // to compare with.
        const auto& x = s.tok == "tok-a" ? a : b;
        EXPECT_NEAR(static_cast<double>(d.samples.size()), static_cast<double>(x.size()), 320.0) << s.tok;
        EXPECT_GT(test::correlation(x, d.samples), 0.9) << s.tok;
    }
}

TEST_F(Fixture, ScreenWordsOffOrFailingSendWithout) {
    Transcriber t(options());
    // The throw from the screen port must not escape begin: it is logged with its type name and
    // the dictation goes on without a screen read.
    screen.fail = true;
    t.begin({});
    EXPECT_TRUE(logged("screen words: not asked: logic_error"));
    screen.fail = false;
    screen.off = true;
    t.finish(tone(1600, 300), "tok")->server();
    t.begin({});
    t.finish(tone(1600, 300), "tok")->server();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].screen, "");
    EXPECT_EQ(sent[1].screen, "");
}

TEST_F(Fixture, ShutdownCancelsQueuedUploads) {
    // With a single worker, the first upload holds it at the gate and the second has to stay in
    // the queue. Shutdown drops the queued one, whose waiter gets a future_error as an error reply
    // instead of hanging.
    auto small = std::make_unique<Pool>(1, "speech-x");
    TranscriberOptions o = options();
    o.pool = small.get();
    Transcriber t(o);
    std::promise<void> release;
    auto gate = release.get_future().share();
    answer = [gate](const Sent&) {
        gate.wait();
        return Reply{"ok", "first", false, "", ""};
    };
    t.begin({});
    auto first = t.finish(tone(1600, 300), "tok");
    for (int i = 0; i < 200 && sent.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t.begin({});
    auto queued = t.finish(tone(1600, 300), "tok");
    small->shutdown();
    Reply cancelled = queued->server(1.0);
    EXPECT_EQ(cancelled.status, "error");
    EXPECT_NE(cancelled.detail.find("future_error"), std::string::npos) << cancelled.detail;
    release.set_value();
    EXPECT_EQ(first->server().text, "first");  // running work was let go, not stopped
}

// ---- the local engine and its model files

struct Served {
    std::map<std::string, std::string> files;  // url -> body
    std::vector<std::string> asked;
    bool down = false;
};

Fetch fake_fetch(std::shared_ptr<Served> srv) {
    return [srv](const std::string& url, const std::filesystem::path& dest) {
        // Noted before any failure, so `asked` lists the attempts as well as the successes, and an
        // empty list proves that no request was made.
        srv->asked.push_back(url);
        if (srv->down) throw std::runtime_error("connection refused");
        auto it = srv->files.find(url);
        if (it == srv->files.end()) throw std::runtime_error("404 for " + url);
        test::write_text(dest, it->second);
    };
}

// Builds a models.json with one entry. By default size and digest fit the body; size_delta and sha
// spoil one of them for the failure tests.
std::string manifest_for(const std::string& name, const std::string& file, const std::string& body,
                         long size_delta = 0, std::string sha = "") {
    Json m = {{name,
               {{"file", file},
                {"size", static_cast<long>(body.size()) + size_delta},
                {"sha256", sha.empty() ? sha256_hex(body) : sha}}}};
    return m.dump();
}

struct LocalFixture : Fixture {
    std::shared_ptr<Served> srv = std::make_shared<Served>();
    std::vector<std::pair<std::string, std::string>> loads;  // (name, file name)
    std::vector<std::string> prompts;
    std::vector<std::string> dictionary;

    TranscriberOptions local_options() {
        TranscriberOptions o = options();
        o.fetch = fake_fetch(srv);
        o.downloads = [] { return std::string("http://server/downloads"); };
        o.dictionary = [this] { return dictionary; };
        o.load = [this](const std::string& name, const std::filesystem::path& file) -> Engine {
            loads.emplace_back(name, file.filename().string());
            // Read at load time and repeated in every answer, so the text shows which file the
            // engine came from. The spaces around the answer are there to be trimmed: the tests
            // expect "SMALL heard 1600" without them.
            std::string body = test::read_bytes(file);
            return [this, body](const std::vector<float>& x, const std::string& prompt) {
                prompts.push_back(prompt);
                return "  " + body + " heard " + std::to_string(x.size()) + "  ";
            };
        };
        return o;
    }
    void serve(const std::string& name, const std::string& file, const std::string& body) {
        // Replaces the whole manifest, so only the model served last is listed, although files
        // served earlier can still be fetched.
        srv->files["http://server/downloads/models.json"] = manifest_for(name, file, body);
        srv->files["http://server/downloads/models/" + file] = body;
    }
    HealthEntry local_health() { return health().entries()["local"]; }
};

TEST_F(LocalFixture, MissingModelRaisesOnceThenOnlyAfterAPrefetchIsTriedAgain) {
    Transcriber t(local_options());
    // Caught by hand rather than with EXPECT_THROW, because the model name inside the exception is
    // checked too.
    try {
        t.local(tone(1600, 300));
        FAIL() << "no ModelMissing";
    } catch (const ModelMissing& e) {
        EXPECT_EQ(e.model(), "small.en");
    }
    EXPECT_FALSE(local_health().ok);
    EXPECT_EQ(local_health().detail, "not installed yet");

    // The files appear behind its back: no new look at the disk until a prefetch succeeds.
    serve("small.en", "ggml-small.en.bin", "SMALL");
    fetch_model(dir / "models", "http://server/downloads", "small.en", fake_fetch(srv));
    // fetch_model used the same fake server, so its requests are cleared; otherwise the check that
    // prefetch downloads nothing would see them.
    srv->asked.clear();
    EXPECT_THROW(t.local(tone(1600, 300)), ModelMissing);
    EXPECT_TRUE(loads.empty());

    EXPECT_TRUE(t.prefetch());  // already there: nothing downloaded
    EXPECT_TRUE(srv->asked.empty());
    EXPECT_EQ(local_health().detail, "small.en ready");
    EXPECT_EQ(t.local(tone(1600, 300)), "SMALL heard 1600");
    EXPECT_TRUE(logged("local model small.en loaded in "));
    EXPECT_EQ(local_health().detail, "small.en");
    EXPECT_EQ(t.local(tone(800, 300)), "SMALL heard 800");
    EXPECT_EQ(loads.size(), 1u);  // loaded once, kept
}

TEST_F(LocalFixture, PromptFromTheDictionaryAndAChangedSettingLoadsTheNewModel) {
    serve("base.en", "ggml-base.en.bin", "BASE");
    settings.set("model", "base.en");
    Transcriber t(local_options());
    ASSERT_TRUE(t.prefetch());
    EXPECT_TRUE(logged("offline model base.en fetched in 0s"));
    EXPECT_TRUE(std::filesystem::exists(dir / "models" / "ggml-base.en.bin"));
    t.local(tone(320, 300));
    // Changed after the engine was loaded: the dictionary is read for each call, and only the part
    // before "=" goes into the prompt, so the first entry gives "Ann".
    dictionary = {"Ann = an, anne", "", "Bob"};
    t.local(tone(320, 300));
    EXPECT_EQ(prompts, (std::vector<std::string>{"", "Ann, Bob"}));

    serve("small.en", "ggml-small.en.bin", "SMALL");
    settings.set("model", "small.en");
    ASSERT_TRUE(t.prefetch());
    EXPECT_EQ(t.local(tone(320, 300)), "SMALL heard 320");
    EXPECT_EQ(t.model_name(), "small.en");
    // One load for each model: both base.en calls shared the first, and the changed setting caused
    // the second.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1], (std::pair<std::string, std::string>{"small.en", "ggml-small.en.bin"}));
}

TEST_F(LocalFixture, AFetchThatFailsItsChecksLeavesNothingBehind) {
    Transcriber t(local_options());
    const std::string body = "MODEL-BYTES";
    const auto url = "http://server/downloads/models/m.bin";
    struct Case {
        std::string what, manifest;
    } cases[] = {
        {"wrong size", manifest_for("small.en", "m.bin", body, 1)},
        {"wrong digest", manifest_for("small.en", "m.bin", body, 0, std::string(64, 'a'))},
        {"unsafe name", manifest_for("small.en", "../m.bin", body)},
        {"malformed digest", manifest_for("small.en", "m.bin", body, 0, "xyz")},
        {"other model only", manifest_for("base.en", "m.bin", body)},
        {"not json", "<html>"},
    };
    srv->files[url] = body;
    // The body is served under the unsafe path as well, so the refusal has to come from the name
    // and not from a 404. The check for m.bin beside the models folder looks where such a file
    // would land.
    srv->files["http://server/downloads/models/../m.bin"] = body;
    std::filesystem::create_directories(dir / "models");
    // A leftover partial file must go as well: the folder has to be empty after each case, the
    // first included.
    test::write_text(dir / "models" / "m.bin.part", "half of an old download");
    for (const auto& c : cases) {
        srv->files["http://server/downloads/models.json"] = c.manifest;
        // Cleared so that the failure line found below belongs to this case and not to an earlier
        // one.
        lines.clear();
        EXPECT_FALSE(t.prefetch()) << c.what;
        EXPECT_TRUE(logged("offline model fetch failed (will retry): ")) << c.what;
        EXPECT_FALSE(local_health().ok) << c.what;
        EXPECT_EQ(local_health().detail, "not installed yet") << c.what;
        for (const auto& e : std::filesystem::directory_iterator(dir / "models"))
            ADD_FAILURE() << c.what << ": left " << e.path();
        EXPECT_FALSE(std::filesystem::exists(dir / "m.bin")) << c.what;
    }
    srv->down = true;
    EXPECT_FALSE(t.prefetch());
    srv->down = false;
    srv->files["http://server/downloads/models.json"] = manifest_for("small.en", "m.bin", body);
    EXPECT_TRUE(t.prefetch());
    EXPECT_EQ(test::read_bytes(dir / "models" / "m.bin"), body);
    EXPECT_EQ(local_health().detail, "small.en ready");
    EXPECT_TRUE(t.prefetch());  // again: already there
}

TEST_F(LocalFixture, PrefetchWaitsForTheDictationToEnd) {
    serve("small.en", "ggml-small.en.bin", "SMALL");
    Transcriber t(local_options());
    // Begun and not yet finished, so the prefetch on the other thread has to wait. After 100 ms it
    // must not have made even its first request.
    t.begin({});
    std::atomic<bool> done{false};
    std::thread fetcher([&] {
        EXPECT_TRUE(t.prefetch());
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(srv->asked.empty());
    // A thrown-away dictation also ends it and lets the prefetch go on; without this call the join
    // below would not return.
    t.finish({}, "tok");
    fetcher.join();
    EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace ambrel
