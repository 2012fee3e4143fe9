// What the developer tool says about bad input: one clear sentence, a failing exit code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/tempdir.h"

namespace ambrel {
namespace {

struct CliRun {
    int code;
    std::string out, err;
};

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

CliRun cli(const test::TempDir& dir, const std::string& args, const std::string& env = "") {
    std::string cmd = "cd " + dir.path().string() + " && env " + (env.empty() ? "" : env + " ") +
                      std::getenv("AMBREL_CLI") + " " + args + " >out 2>err </dev/null";
    int status = std::system(cmd.c_str());
    return {WEXITSTATUS(status), slurp(dir / "out"), slurp(dir / "err")};
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(CliWords, BadInputGetsOneClearSentence) {
    test::TempDir dir;
    struct Case {
        std::string args, env;
        int code;
        std::string said;  // in the error output, exactly once
    };
    const Case cases[] = {
        {"hotkey-label ctrl banana", "", 2, "unknown key name \"banana\""},
        {"hotkey-label ctrl Win", "", 2, "unknown key name \"Win\""},
        {"settings --data-dir /nonexistent/ambrel", "", 1, "no data folder at /nonexistent/ambrel"},
        {"transcribe --local missing.wav --model none.bin", "", 1, "cannot open missing.wav"},
        {"encode missing.wav out.ogg", "", 1, "cannot open missing.wav"},
        {"vad missing.wav", "", 1, "cannot open missing.wav"},
        {"whoami --data-dir .", "-u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=/nonexistent", 1,
         "no secret store to read the sign-in from"},
    };
    for (auto& c : cases) {
        CliRun r = cli(dir, c.args, c.env);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
        EXPECT_EQ(count(r.err, c.said), 1) << c.args << ": " << r.err;
        EXPECT_EQ(count(r.err, "missing.wav"), c.said.find("missing.wav") == std::string::npos ? 0 : 1)
            << c.args << ": " << r.err;
    }
    CliRun ok = cli(dir, "hotkey-label ctrl win");
    EXPECT_EQ(ok.code, 0);
    EXPECT_EQ(ok.out, "Ctrl + Win\n");
}

// Unknown or bad arguments are refused with the usage and exit 2, before anything is done.
TEST(CliWords, BadArgumentsAreRefusedWithTheUsage) {
    test::TempDir dir;
    const std::string no_keyring = "-u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=/nonexistent";
    struct Case {
        std::string args;
        std::string said;   // in the error output
        std::string usage;  // the usage shown with it
    } cases[] = {
        {"--bogus", "unknown option --bogus", "usage: ambrel-cli COMMAND"},
        {"frobnicate", "unknown command \"frobnicate\"", "usage: ambrel-cli COMMAND"},
        {"hotkey-label", "give at least one key name", "usage: ambrel-cli hotkey-label KEY..."},
        {"history abc", "unexpected argument abc", "usage: ambrel-cli history [--limit N]"},
        {"history -x", "unknown option -x", "usage: ambrel-cli history [--limit N]"},
        {"history -n abc", "unknown option -n", "usage: ambrel-cli history [--limit N]"},
        {"history --limit 5x", "--limit wants a whole number above 0", "usage: ambrel-cli history"},
        {"whoami -v", "unknown option -v", "usage: ambrel-cli whoami"},
    };
    for (auto& c : cases) {
        CliRun r = cli(dir, c.args, no_keyring);
        EXPECT_EQ(r.code, 2) << c.args << "\n" << r.err;
        EXPECT_EQ(count(r.err, c.said), 1) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.usage), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
    // No keyring at all: history says so, as whoami does, rather than "not signed in".
    CliRun h = cli(dir, "history --data-dir .", no_keyring);
    EXPECT_EQ(h.code, 1) << h.err;
    EXPECT_EQ(count(h.err, "no secret store to read the sign-in from"), 1) << h.err;
    CliRun v = cli(dir, "--version");
    EXPECT_EQ(v.code, 0) << v.err;
    EXPECT_EQ(v.out, "ambrel-cli " VERSION_TEXT "\n");
}

// The program itself: an unknown switch is refused with its usage; without a display the failure
// is said once, on stderr, and nothing goes to stdout.
TEST(CliWords, TheProgramRefusesBadSwitchesAndSaysNoDisplayOnce) {
    test::TempDir dir;
    std::string program = std::getenv("AMBREL_PROGRAM");
    auto run = [&](const std::string& args, const std::string& env) {
        std::string cmd = "cd " + dir.path().string() + " && env " + env + " " + program + " " + args +
                          " >out 2>err </dev/null";
        int status = std::system(cmd.c_str());
        return CliRun{WEXITSTATUS(status), slurp(dir / "out"), slurp(dir / "err")};
    };
    const std::string env = "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM AMBREL_DATA_DIR=" + dir.path().string();
    for (const char* bad : {"--bogus", "-x", "--show extra"}) {
        CliRun r = run(bad, env);
        EXPECT_EQ(r.code, 2) << bad << ": " << r.err;
        EXPECT_NE(r.err.find("Usage: ambrel"), std::string::npos) << bad << ": " << r.err;
        EXPECT_EQ(r.out, "") << bad;
    }
    CliRun r = run("", env);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(count(r.err, "Ambrel needs a graphical session"), 1) << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace ambrel
