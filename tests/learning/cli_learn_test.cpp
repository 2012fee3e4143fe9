// ambrel-cli learn on the examples, run as the person would run it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Run {
    int code;
    std::string out;
};

Run cli(const std::vector<std::string>& args) {
    const char* exe = std::getenv("AMBREL_CLI");
    std::string cmd = quoted(exe ? exe : "ambrel-cli");
    for (const auto& a : args) cmd += " " + quoted(a);
    cmd += " 2>&1";
    Run r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 512> buf{};
    for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) r.out.append(buf.data(), n);
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Run learn_cmd(const std::string& after, const std::string& now, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"learn", "--pasted", after, "--after", after, "--now", now};
    args.insert(args.end(), more.begin(), more.end());
    return cli(args);
}

TEST(CliLearn, PrintsWhatIsLearnedAndWhyNot) {
    auto r = learn_cmd("Please send it to Kester fin today.", "Please send it to Kestrafin today.");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "learned: Kestrafin = Kester fin\nnotice: Learned: Kestrafin\n");

    r = learn_cmd("We met tessel yesterday.", "We met Tessel yesterday.");
    EXPECT_EQ(r.out, "learned: Tessel\nnotice: Learned: Tessel\n");

    r = learn_cmd("I will receive it.", "I will revixe it.");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "not learned: a typing slip over an everyday word\n");

    r = learn_cmd("Send the report to Kester fin.", "Send the report to Kestrafin.",
                  {"--known", "Tessel, Kestrafin"});
    EXPECT_EQ(r.out, "not learned: already in the Dictionary\n");

    r = learn_cmd("Same.", "Same.");
    EXPECT_EQ(r.out, "nothing learned: the box did not change\n");
}

TEST(CliLearn, BadUsageAndMissingFiles) {
    auto r = cli({"learn", "--pasted", "x", "--after", "x"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("--now is needed"), std::string::npos) << r.out;
    r = cli({"learn", "--pasted", "x", "--after", "x", "--now", "y", "--words", "/nonexistent/words.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("the word list can't be read"), std::string::npos) << r.out;
}

}  // namespace
