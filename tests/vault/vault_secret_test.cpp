// The Secret Service vault against a real, private gnome-keyring.
#include <gtest/gtest.h>

#include <chrono>

#include "server/fixtures.h"
#include "vault/vault.h"

namespace ambrel {
namespace {

TEST(SecretVault, StoresReadsAndDeletesInTheKeyring) {
    test::KeyringSession keyring;
    auto v = make_system_vault();
    ASSERT_TRUE(v->available());
    EXPECT_EQ(v->get("ambrel", "token"), std::nullopt);
    v->set("ambrel", "token", "tok-1");
    v->set("ambrel", "email", "zoë@example.com");
    v->set("ambrel", "token", "tok-2");  // replaced, not added beside
    EXPECT_EQ(v->get("ambrel", "token"), std::optional<std::string>("tok-2"));
    EXPECT_EQ(v->get("ambrel", "email"), std::optional<std::string>("zoë@example.com"));
    EXPECT_EQ(v->get("other", "token"), std::nullopt);
    v->remove("ambrel", "token");
    v->remove("ambrel", "token");
    EXPECT_EQ(v->get("ambrel", "token"), std::nullopt);
    // Another client (a restart) sees what is stored.
    auto again = make_system_vault();
    EXPECT_EQ(again->get("ambrel", "email"), std::optional<std::string>("zoë@example.com"));
}

}  // namespace
}  // namespace ambrel
