// ambrel-cli login / whoami / logout as a person would try them: the real keyring, the reference server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "server/fixtures.h"

namespace ambrel {
namespace {

using test::read_text;

struct CliRun {
    int code;
    std::string out, err;
};

class CliTest : public ::testing::Test {
protected:
    test::KeyringSession keyring;
    test::RefServer srv;
    test::TempDir data, io;

    CliRun cli(const std::string& args, const std::string& input = "") {
        test::write_text(io / "in", input);
        std::string cmd = std::string(std::getenv("AMBREL_CLI")) + " " + args + " --server " + srv.http() +
                          " --data-dir " + data.path().string() + " <" + (io / "in").string() + " >" +
                          (io / "out").string() + " 2>" + (io / "err").string();
        int status = std::system(cmd.c_str());
        return {WEXITSTATUS(status), read_text(io / "out"), read_text(io / "err")};
    }
};

TEST_F(CliTest, LoginWhoamiLogout) {
    auto uid = std::to_string(srv.add_user("ada@example.com", "pw-1234"));
    CliRun r = cli("whoami");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "not signed in\n");

    r = cli("login Ada@Example.com", "pw-1234\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "signed in as ada@example.com (account " + uid + ")\n");

    r = cli("whoami");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "ada@example.com (account " + uid + ")\n");

    r = cli("login ada@example.com", "pw-1234\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("already signed in as ada@example.com"), std::string::npos);

    r = cli("logout");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "signed out ada@example.com\n");
    EXPECT_EQ(cli("whoami").code, 1);
    EXPECT_EQ(cli("logout").out, "not signed in\n");
}

TEST_F(CliTest, BadUsageAndFailedSignInsSayWhyAndLeakNoSecret) {
    srv.add_user("ada@example.com", "pw-1234");
    EXPECT_EQ(cli("login").code, 2);
    EXPECT_EQ(cli("login ada@example.com", "").code, 2);
    EXPECT_EQ(cli("whoami extra").code, 2);

    const std::string password = "hunter2-wrong-Pw";
    CliRun r = cli("login ada@example.com", password + "\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ambrel-cli login: Wrong e-mail address or password.\n");

    const std::string token = "tok-SECRET-91c3e";
    srv.next({{"path", "/v1/login"}, {"status", 200}, {"json", {{"token", token}, {"user_id", "12/../../.."}}}});
    r = cli("login ada@example.com", password + "\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ambrel-cli login: The server's answer was not understood.\n");
    EXPECT_FALSE(std::filesystem::exists(data / "accounts"));

    std::string files = read_text(data / "ostrel.log") + read_text(data / "ostrel.err") + r.out + r.err;
    EXPECT_NE(read_text(data / "ostrel.log").find("sign-in answer not understood:"), std::string::npos);
    EXPECT_EQ(files.find(password), std::string::npos) << files;
    EXPECT_EQ(files.find(token), std::string::npos) << files;
    EXPECT_EQ(cli("whoami").code, 1);
}

}  // namespace
}  // namespace ambrel
