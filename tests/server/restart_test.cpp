// A sign-in made against the reference server is found in the real keyring after a restart.
#include <gtest/gtest.h>

#include "server/cloud.h"
#include "server/fixtures.h"
#include "vault/vault.h"

namespace ambrel {
namespace {

namespace fs = std::filesystem;

struct Program {
    std::unique_ptr<Vault> vault = make_system_vault();
    Settings settings;
    NetTrust trust{TrustPaths{}, process_env()};
    Account account;
    Cloud cloud;
    Program(const test::TempDir& data, const std::string& server)
        : settings(data / "settings.json"), account(*vault, data / "accounts"), cloud(account, settings, trust) {
        settings.set("server", server);
    }
};

TEST(Restart, FindsTheSignInInTheVault) {
    test::KeyringSession keyring;
    test::RefServer srv;
    auto uid = srv.add_user("ada@example.com", "pw-1234");
    test::TempDir data;
    std::string token;
    {
        Program first(data, srv.http());
        ASSERT_TRUE(first.account.load());
        EXPECT_EQ(first.account.state(), "signed_out");
        ASSERT_EQ(first.cloud.login("ada@example.com", "pw-1234"), "");
        token = first.account.token();
        first.account.prefs()["dictionary"] = Json::array({"Ostrel"});
        ASSERT_TRUE(first.account.save_prefs());
    }
    {
        Program second(data, srv.http());
        int ready = 0;
        second.account.on_ready([&] { ++ready; });
        ASSERT_TRUE(second.account.load());
        EXPECT_EQ(second.account.state(), "ready");
        EXPECT_EQ(ready, 1);
        EXPECT_EQ(second.account.token(), token);
        EXPECT_EQ(second.account.email(), "ada@example.com");
        EXPECT_EQ(second.account.uid(), static_cast<AccountId>(uid));
        EXPECT_EQ(second.account.prefs()["dictionary"], Json::array({"Ostrel"}));
        EXPECT_EQ(second.cloud.my_name(), std::optional<std::string>(""));
        second.cloud.sign_out();
        EXPECT_FALSE(fs::exists(data / "accounts" / std::to_string(uid)));
    }
    Program third(data, srv.http());
    ASSERT_TRUE(third.account.load());
    EXPECT_EQ(third.account.state(), "signed_out");
}

}  // namespace
}  // namespace ambrel
