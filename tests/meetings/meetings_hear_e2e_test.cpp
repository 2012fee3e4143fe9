// A meeting heard with real weights in the headless desktop: one Piper voice speaks into the
// microphone and another plays on the speakers, over each other; the real capture streams both sides
// to the reference server, whose recognizer (our engine with the published tiny.en checkpoint) gives
// each side's line its own words.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "meetings/devices.h"
#include "meetings/fixture.h"
#include "meetings/meeting_audio.h"

namespace ambrel::meetings {
namespace {

namespace fs = std::filesystem;

const char* MIC_VOICE = "en_US-john-medium";
const char* MIC_SAYS = "Please book a table for four people at the Italian place tonight.";
const char* SPEAKERS_VOICE = "en_GB-cori-high";
const char* SPEAKERS_SAY = "The train was delayed by almost forty minutes this morning.";
constexpr double MAX_WER = 0.25;  // per side: a broken engine or crossed sides get most words wrong

int run(const std::string& cmd) {
    return std::system(cmd.c_str());
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
            w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!w.empty()) {
            out.push_back(w);
            w.clear();
        }
    }
    return out;
}

// Word errors of `heard` against `said` over the words said.
double word_error_rate(const std::string& said, const std::string& heard) {
    const auto r = words(said), h = words(heard);
    std::vector<std::size_t> row(h.size() + 1);
    for (std::size_t j = 0; j <= h.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= r.size(); ++i) {
        std::size_t prev = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= h.size(); ++j) {
            const std::size_t here = std::min({row[j] + 1, row[j - 1] + 1, prev + (r[i - 1] != h[j - 1])});
            prev = row[j];
            row[j] = here;
        }
    }
    return r.empty() ? 0.0 : double(row[h.size()]) / double(r.size());
}

std::string venv_python() {
    if (const char* v = std::getenv("AMBREL_VENV")) return std::string(v) + "/bin/python";
    const char* cache = std::getenv("XDG_CACHE_HOME");
    return (cache ? std::string(cache) : std::string(std::getenv("HOME")) + "/.cache") + "/ambrel/venv/bin/python";
}

class MeetingsHear : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || run("pactl info >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs the headless desktop (scripts/headless-desktop)";
    }
    ambrel::test::TempDir dir_;
};

TEST_F(MeetingsHear, TwoVoicesOverEachOtherAreHeardEachOnItsOwnSide) {
    const char* fixture = std::getenv("AMBREL_CHECKPOINT_FIXTURE");
    const char* hear = std::getenv("AMBREL_HEAR");
    ASSERT_TRUE(fixture && hear) << "needs AMBREL_CHECKPOINT_FIXTURE and AMBREL_HEAR";
    std::ifstream path_file(fs::path(fixture) / "tiny.en.path");
    std::string checkpoint;
    ASSERT_TRUE(std::getline(path_file, checkpoint) && !checkpoint.empty())
        << "the tiny.en checkpoint was not fetched (see the whisper_checkpoint_fetch test's output)";

    const fs::path clips = dir_ / "clips.json";
    std::ofstream(clips) << Json{{"clips",
                                  {{{"file", "mic.wav"}, {"voice", MIC_VOICE}, {"text", MIC_SAYS}},
                                   {{"file", "speakers.wav"}, {"voice", SPEAKERS_VOICE}, {"text", SPEAKERS_SAY}}}}}
                                .dump();
    ASSERT_EQ(run(venv_python() + " " + test::source_dir() + "/scripts/lib/voices.py speak-many --steady --manifest " +
                  clips.string()),
              0)
        << "the Piper voices could not speak (the reason is above)";

    test::Server server({"--model", checkpoint, "--hear-helper", hear, "--hear-threads", "2"});
    test::Program p(server, server.http(), "hear@example.com");
    std::mutex m;
    std::vector<Json> lines;
    Meeting meeting(p.link, [&](const Json& e) {
        std::lock_guard<std::mutex> g(m);
        if (e["type"] == "line") lines.push_back(e);
    });
    Capture capture([&](std::string c) { meeting.feed(std::move(c)); }, [](const std::string&) {}, open_mic(""),
                    open_loopback(), nullptr);
    meeting.start();
    capture.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        std::thread mic([&] { run("paplay --device=vmic_feed " + (dir_ / "mic.wav").string()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::thread speakers([&] { run("paplay " + (dir_ / "speakers.wav").string()); });
        mic.join();
        speakers.join();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    capture.stop();
    meeting.stop();

    std::lock_guard<std::mutex> g(m);
    std::string me, them, all;
    for (const auto& l : lines) {
        (l["who"] == "me" ? me : them) += l["text"].get<std::string>() + " ";
        all += l.dump() + "\n";
    }
    EXPECT_LE(word_error_rate(MIC_SAYS, me), MAX_WER) << "the microphone side heard '" << me << "'; lines:\n" << all;
    EXPECT_LE(word_error_rate(SPEAKERS_SAY, them), MAX_WER) << "the speakers side heard '" << them << "'; lines:\n" << all;
}

}  // namespace
}  // namespace ambrel::meetings
