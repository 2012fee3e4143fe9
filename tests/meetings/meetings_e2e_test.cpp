// Meetings in the headless desktop: the real capture of both sides through the sound server to the
// reference server, and call detection from the sound server's recording streams and window titles.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>

#include "meetings/devices.h"
#include "meetings/fixture.h"
#include "meetings/meeting_detect.h"
#include "meetings/x_window.h"

namespace ambrel::meetings {
namespace {

namespace fs = std::filesystem;
using test::wait_for;

int run(const std::string& cmd) {
    return std::system(cmd.c_str());
}

// A program started in the background; stopped when this goes.
class Background {
  public:
    explicit Background(const std::vector<std::string>& argv) {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> a;
            for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            int null = ::open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execv(a[0], a.data());
            _exit(127);
        }
    }
    ~Background() { stop(); }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
};

// Power of one channel at `hz` (Goertzel), as a share of the channel's whole power.
double share_at(const std::vector<double>& x, double hz) {
    double w = 2 * M_PI * hz / RATE, c = 2 * std::cos(w), s1 = 0, s2 = 0, total = 0;
    for (double v : x) {
        double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
        total += v * v;
    }
    double p = s1 * s1 + s2 * s2 - c * s1 * s2;
    return total > 0 ? 2 * p / (double(x.size()) * total) : 0;
}

double rms(const std::vector<double>& x) {
    double t = 0;
    for (double v : x) t += v * v;
    return x.empty() ? 0 : std::sqrt(t / double(x.size()));
}

class MeetingsDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || run("pactl info >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs the headless desktop (scripts/headless-desktop)";
        // A recording stream of the case before may take a moment to leave the sound server; each
        // case starts with the microphone free.
        std::vector<std::string> left;
        bool free = wait_for(
            [&] {
                try {
                    left = programs_on_mic();
                    return left.empty();
                } catch (...) {
                    return false;
                }
            },
            10);
        ASSERT_TRUE(free) << "still recording from the mic: " << (left.empty() ? "(unreadable)" : left[0]);
    }
    ambrel::test::TempDir dir_;
};

TEST_F(MeetingsDesktop, ToneOnTheRightAndSpeechOnTheLeftReachTheServerUnchanged) {
    std::string tone = (dir_ / "tone.wav").string(), said = (dir_ / "said.wav").string(),
                mic = (dir_ / "mic.wav").string();
    ASSERT_EQ(run("sox -n -r 48000 -c 2 " + tone + " synth 4 sine 1000 vol 0.5"), 0);
    ASSERT_EQ(run("espeak-ng -w " + said + " 'the quarterly numbers look good to me' && sox " + said +
                  " -r 16000 -c 1 " + mic),
              0);
    test::Server server;
    test::Program p(server, server.http(), "e2e@example.com");
    std::mutex m;
    std::vector<Json> lines;
    Meeting meeting(p.link, [&](const Json& e) {
        std::lock_guard<std::mutex> g(m);
        if (e["type"] == "line") lines.push_back(e);
    });
    std::string fed;
    Capture capture(
        [&](std::string c) {
            fed += c;  // the clock thread alone calls this
            meeting.feed(std::move(c));
        },
        [](const std::string&) {}, open_mic(""), open_loopback(), nullptr, false);
    std::string id = meeting.start();
    capture.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        Background speaker({"/usr/bin/paplay", tone});
        Background speech({"/usr/bin/paplay", "--device=vmic_feed", mic});
        std::this_thread::sleep_for(std::chrono::seconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    capture.stop();
    meeting.stop();

    std::string got = server.audio(id);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.size() % CHUNK_BYTES, 0u);
    EXPECT_TRUE(got == fed) << "the server got " << got.size() << " bytes of " << fed.size();
    std::vector<double> left, right;
    for (std::size_t i = 0; i + 4 <= got.size(); i += 4) {
        std::int16_t l, r;
        std::memcpy(&l, got.data() + i, 2);
        std::memcpy(&r, got.data() + i + 2, 2);
        left.push_back(l / 32768.0);
        right.push_back(r / 32768.0);
    }
    // Window by window (a device may start late or skip a block, which breaks a long sum's phase):
    // every loud window on the right is the tone, and the left's loud windows are not.
    int right_loud = 0, right_tone = 0, left_loud = 0, left_tone = 0;
    for (std::size_t at = 0; at + CHUNK <= left.size(); at += CHUNK) {
        std::vector<double> l(left.begin() + long(at), left.begin() + long(at + CHUNK));
        std::vector<double> r(right.begin() + long(at), right.begin() + long(at + CHUNK));
        if (rms(r) > 0.05) {
            ++right_loud;
            right_tone += share_at(r, 1000) > 0.8;
        }
        if (rms(l) > 0.02) {
            ++left_loud;
            left_tone += share_at(l, 1000) > 0.1;
        }
    }
    EXPECT_GE(right_loud, 25) << "about 4 s of tone on the right";
    EXPECT_GE(right_tone, right_loud * 9 / 10) << "the right side is the tone";
    EXPECT_GE(left_loud, 5) << "the left side holds the speech";
    EXPECT_EQ(left_tone, 0) << "the tone is not on the left";
    std::lock_guard<std::mutex> g(m);
    bool me = false, them = false;
    for (auto& l : lines) {
        me = me || l["who"] == "me";
        them = them || l["who"] == "s1";
    }
    EXPECT_TRUE(me && them) << "lines for both sides";
}

// A program that records from the microphone under a given name.
std::unique_ptr<Background> recorder(const fs::path& dir, const std::string& name) {
    fs::path exe = dir / name;
    fs::copy_file("/usr/bin/pacat", exe, fs::copy_options::overwrite_existing);
    return std::make_unique<Background>(std::vector<std::string>{exe.string(), "--record", "--raw"});
}

// Whether `name` records from the mic; nullopt while the list can't be read (so a wait for "gone"
// is not fooled by a failed look).
std::optional<bool> on_mic(const std::string& name) {
    try {
        for (auto& e : programs_on_mic())
            if (e == name) return true;
        return false;
    } catch (...) {
        return std::nullopt;
    }
}

TEST_F(MeetingsDesktop, ACallProgramOnTheMicIsDetectedWithinOneLookAndEndsLater) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> started;
    Detector live(
        [&](const std::string& n) {
            std::lock_guard<std::mutex> g(m);
            started.push_back(n);
            cv.notify_all();
        },
        [](const std::string&) {});
    live.run();
    auto zoom = recorder(dir_.path(), "zoom");
    ASSERT_TRUE(wait_for([] { return on_mic("zoom") == true; }, 10));
    auto seen = std::chrono::steady_clock::now();
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(
            cv.wait_for(g, std::chrono::duration<double>(POLL + 1.5), [&] { return !started.empty(); }));
        EXPECT_EQ(started[0], "Zoom");
    }
    EXPECT_LE(std::chrono::duration<double>(std::chrono::steady_clock::now() - seen).count(), POLL + 1.5);
    live.stop();

    // The end, on a clock of the test's own: the looks are real, the seconds between them are not.
    double now = 0;
    std::vector<std::string> events;
    DetectReaders readers = system_readers();
    readers.now = [&] { return now; };
    Detector d([&](const std::string& n) { events.push_back("start " + n); },
               [&](const std::string& n) { events.push_back("end " + n); }, readers);
    EXPECT_EQ(d.step(), "Zoom");
    zoom->stop();
    ASSERT_TRUE(wait_for([] { return on_mic("zoom") == false; }, 10));
    for (now = POLL; now < END_AFTER; now += POLL) d.step();
    EXPECT_EQ(events, (std::vector<std::string>{"start Zoom"}));
    now = END_AFTER;
    d.step();
    EXPECT_EQ(events, (std::vector<std::string>{"start Zoom", "end Zoom"}));
}

TEST_F(MeetingsDesktop, ABrowserOnTheMicCountsOnlyWithACallLikeWindowTitle) {
    auto browser = recorder(dir_.path(), "firefox");
    ASSERT_TRUE(wait_for([] { return on_mic("firefox") == true; }, 10));
    Detector d([](const std::string&) {}, [](const std::string&) {});
    EXPECT_EQ(d.step(), std::nullopt);

    test::TitledWindow window("Weekly sync - Google Meet");
    ASSERT_TRUE(window.ok());
    bool found = wait_for([&] { return d.step() == std::optional<std::string>("Google Meet"); }, 10);
    EXPECT_TRUE(found);
}

TEST_F(MeetingsDesktop, OurOwnWindowsNeverCountAsACallWhateverTheirTitle) {
    auto browser = recorder(dir_.path(), "firefox");
    ASSERT_TRUE(wait_for([] { return on_mic("firefox") == true; }, 10));
    Detector d([](const std::string&) {}, [](const std::string&) {});
    test::TitledWindow ours("Meeting in Zoom", static_cast<long>(getpid()));
    test::TitledWindow other("Standup - Zoom", 1);
    ASSERT_TRUE(ours.ok() && other.ok());
    auto shown = [](const std::string& title) {
        for (auto& t : visible_titles())
            if (t == title) return true;
        return false;
    };
    ASSERT_TRUE(wait_for([&] { return shown("Standup - Zoom"); }, 10)) << "the other program's window is listed";
    EXPECT_FALSE(shown("Meeting in Zoom"));
    EXPECT_EQ(d.step(), std::optional<std::string>("Zoom")) << "through the other program's window";
}

}  // namespace
}  // namespace ambrel::meetings
