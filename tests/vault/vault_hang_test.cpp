// A session bus that accepts the connection and never answers: the vault gives up in time.
// Its own binary, since the process keeps one session-bus connection for its whole life.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "support/tempdir.h"
#include "vault/vault.h"

namespace ambrel {
namespace {

TEST(SecretVault, ABusThatNeverAnswersIsTheVaultDidNotAnswer) {
    test::TempDir dir;
    std::string path = (dir / "bus").string();
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string saved = old ? old : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    auto v = make_system_vault(300);
    auto start = std::chrono::steady_clock::now();
    try {
        v->get("ambrel", "token");
        ADD_FAILURE() << "a bus that never answers gave an answer";
    } catch (const VaultError& e) {
        EXPECT_TRUE(e.timed_out()) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    if (saved.empty()) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    close(fd);
}

}  // namespace
}  // namespace ambrel
