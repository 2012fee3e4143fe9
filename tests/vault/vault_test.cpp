#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "vault/fake/vault_fake.h"
#include "vault/vault.h"

namespace ambrel {
namespace {

using namespace std::chrono_literals;

TEST(TimedVault, PassesValuesAndFailuresThrough) {
    auto fake = std::make_shared<FakeVault>();
    auto v = with_time_limit(fake, 1000);
    EXPECT_EQ(v->get("ambrel", "token"), std::nullopt);
    v->set("ambrel", "token", "t1");
    EXPECT_EQ(v->get("ambrel", "token"), std::optional<std::string>("t1"));
    v->remove("ambrel", "token");
    v->remove("ambrel", "token");
    EXPECT_TRUE(fake->entries().empty());
    fake->fail_with("locked");
    try {
        v->get("ambrel", "token");
        ADD_FAILURE();
    } catch (const VaultError& e) {
        EXPECT_STREQ(e.what(), "locked");
        EXPECT_FALSE(e.timed_out());
    }
}

TEST(TimedVault, AStoreThatDoesNotAnswerIsGivenUpOnInTime) {
    auto fake = std::make_shared<FakeVault>();
    fake->put("ambrel", "token", "t1");
    auto v = with_time_limit(fake, 50);
    fake->hang(true);
    auto start = std::chrono::steady_clock::now();
    try {
        v->get("ambrel", "token");
        ADD_FAILURE();
    } catch (const VaultError& e) {
        EXPECT_TRUE(e.timed_out());
        EXPECT_STREQ(e.what(), "the vault did not answer in 0.1 s");
    }
    // While that call is stuck, others fail at once instead of piling up behind it.
    EXPECT_THROW(v->set("ambrel", "email", "x"), VaultError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    fake->hang(false);
    std::optional<std::string> got;
    for (int i = 0; i < 200 && !got; ++i) {
        try {
            got = v->get("ambrel", "token");
        } catch (const VaultError&) {
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_EQ(got, std::optional<std::string>("t1"));
    EXPECT_EQ(fake->entries().count({"ambrel", "email"}), 0u);
}

}  // namespace
}  // namespace ambrel
