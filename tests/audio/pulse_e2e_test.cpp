// The microphones by the sound server's names, chosen by name, and noticed when they come and go,
// on a private sound server started by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audio/mic.h"
#include "audio/mic_list.h"
#include "audio/x11/pulse_sources.h"
#include "support/tempdir.h"

namespace ambrel {
namespace {

using namespace std::chrono_literals;

std::string sh(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

TEST(PulseNames, MonitorsAndRepeatsAreLeftOut) {
    PulseSnapshot s;
    s.sources = {{"alsa_output.monitor", "Monitor of Built-in Audio", true},
                 {"alsa_input.analog", "Built-in Audio Analog Stereo", false},
                 {"bt.headset", "USB headset", false},
                 {"other", "USB headset", false},
                 {"", "Nameless", false}};
    std::vector<std::string> names;
    for (auto& r : recordable(s)) names.push_back(r.description + "=" + r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Built-in Audio Analog Stereo=alsa_input.analog", "USB headset=bt.headset"}));
}

class PulseServer : public ::testing::Test {
  protected:
    static inline test::TempDir* dir = nullptr;
    static int vmic(const std::string& args) {
        const char* src = std::getenv("AMBREL_SOURCE_DIR");
        std::string cmd = "bash '" + std::string(src ? src : ".") + "/tests/audio/vmic.sh' '" + dir->path().string() + "' " + args;
        return std::system(cmd.c_str());
    }
    static void SetUpTestSuite() {
        dir = new test::TempDir();
        ASSERT_EQ(vmic("start"), 0);
        setenv("XDG_RUNTIME_DIR", (dir->path() / "run").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + (dir->path() / "run" / "native").string()).c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", (dir->path() / "client.conf").c_str(), 1);
    }
    static void TearDownTestSuite() {
        vmic("stop");
        delete dir;
        dir = nullptr;
    }
    template <class Pred>
    static bool within(std::chrono::milliseconds limit, Pred ok) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!ok() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
        return ok();
    }
};

TEST_F(PulseServer, MenusShowTheServersNamesAndTheChosenOneIsRecorded) {
    AudioBackend& audio = portaudio_backend();
    int seen = audio.live_device_count();
    std::string module =
        sh("pactl load-module module-remap-source source_name=headset master=vmic_feed.monitor "
           "\"source_properties='device.description=\\\"USB headset\\\"'\"");
    ASSERT_FALSE(module.empty());
    // The watch hears of the new microphone (the nanny then reopens on a fresh list).
    EXPECT_TRUE(within(10s, [&] { return audio.live_device_count() != seen; }));

    auto mics = list_mics(audio.devices());
    std::vector<std::string> names;
    for (auto& m : mics) names.push_back(m.second);
    EXPECT_NE(std::find(names.begin(), names.end(), "USB headset"), names.end());
    for (const char* alsa : {"pulse", "default"}) EXPECT_EQ(std::find(names.begin(), names.end(), alsa), names.end());

    test::TempDir d;
    Settings settings(d / "settings.json");
    settings.set("mic", "USB headset");
    MicOptions o;
    o.settings = &settings;
    o.nanny = false;
    Mic mic({}, {}, o);
    ASSERT_TRUE(mic.open());
    EXPECT_FALSE(mic.fallback());
    EXPECT_EQ(mic.current_mic_name(), "USB headset");
    // Our stream hangs on the chosen source, not on the default one.
    std::string headset = sh("pactl list short sources | awk '$2==\"headset\" {print $1}'");
    ASSERT_FALSE(headset.empty());
    headset.pop_back();
    EXPECT_TRUE(within(5s, [&] {
        return sh("pactl list short source-outputs | awk '{print $2}'").find(headset + "\n") != std::string::npos;
    }));
    mic.close();

    seen = audio.live_device_count();
    sh("pactl unload-module " + module);
    EXPECT_TRUE(within(10s, [&] { return audio.live_device_count() != seen; }));
    names.clear();
    for (auto& m : list_mics(audio.devices())) names.push_back(m.second);
    EXPECT_EQ(std::find(names.begin(), names.end(), "USB headset"), names.end());
}

}  // namespace
}  // namespace ambrel
