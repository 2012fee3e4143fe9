// ambrel-cli vad and tail on made WAV files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "silero/audio.h"

using namespace ambrel::test;

namespace {

struct CliRun {
    int status = -1;
    std::string out;
};

CliRun run(const std::string& args) {
    const char* cli = std::getenv("AMBREL_CLI");
    CliRun r;
    if (!cli) {
        ADD_FAILURE() << "AMBREL_CLI is not set";
        return r;
    }
    std::string cmd = quoted(cli) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace

TEST(SileroCli, VadAndTailOnWavFiles) {
    AMBREL_REQUIRE_MODEL();
    TempDir dir;
    Samples speech = speak(dir, "Good morning everyone");
    ASSERT_FALSE(speech.empty());
    Samples audio = silence(0.5);
    audio += speech;
    audio += silence(0.6);
    // 16-bit PCM made by sox from the float samples.
    auto f32 = dir / "a.f32";
    {
        std::ofstream f(f32, std::ios::binary);
        f.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 4));
    }
    auto wav = dir / "a.wav";
    ASSERT_EQ(std::system(("sox -t raw -r 16000 -c 1 -e floating-point -b 32 " + quoted(f32.string()) +
                           " -b 16 -e signed " + quoted(wav.string()))
                              .c_str()),
              0);
    std::string model = " --model " + quoted(model_file().string());

    CliRun vad = run("vad " + quoted(wav.string()) + model);
    EXPECT_EQ(vad.status, 0) << vad.out;
    EXPECT_NE(vad.out.find("window  start_s  probability"), std::string::npos) << vad.out;
    EXPECT_NE(vad.out.find("stretches (threshold 0.50, min speech 250 ms, min silence 100 ms, pad 30 ms): 1"),
              std::string::npos)
        << vad.out;

    CliRun tail = run("tail " + quoted(wav.string()) + model);
    EXPECT_EQ(tail.status, 0) << tail.out;
    EXPECT_EQ(tail.out.rfind("finished:", 0), 0u) << tail.out;

    EXPECT_EQ(run("vad").status, 2);
    EXPECT_EQ(run("vad " + quoted(wav.string()) + " --threshold 2").status, 2);
    CliRun missing = run("tail " + quoted((dir / "none.wav").string()) + model);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("cannot open"), std::string::npos) << missing.out;
}
