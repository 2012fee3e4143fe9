// Signing out never deletes a dictation that did not reach the server: it waits outside the
// account folder and goes up when the same account signs in again.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/settings.h"
#include "server/fixtures.h"
#include "support/tempdir.h"
#include "sync/account_sync.h"
#include "vault/fake/vault_fake.h"

using namespace ambrel;
namespace fs = std::filesystem;

namespace {

struct Rig {
    test::TempDir dir;
    FakeVault vault;
    Settings settings{dir / "settings.json"};
    std::unique_ptr<AccountSync> s;
    Rig() {
        settings.set("server", "http://127.0.0.1:" + std::to_string(test::closed_port()));
        s = std::make_unique<AccountSync>(vault, settings, dir / "accounts");
    }
    void sign_in(AccountId uid, const std::string& tok) {
        s->account().signed_in_as(Json{{"token", tok}, {"user_id", uid}, {"email", "a@b.c"}},
                                  s->cloud().server());
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (auto& i : s->history().read(std::nullopt)) out.push_back(i["text"].get<std::string>());
        return out;
    }
};

fs::perms mode(const fs::path& p) {
    return fs::status(p).permissions() & fs::perms::all;
}

// The files waiting in the unsent folder.
std::vector<std::string> waiting(const Rig& r) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(r.dir / "unsent", ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(SignOut, UnsentDictationsAreKeptForTheSameAccount) {
    Rig r;
    r.sign_in(12, "t1");
    ASSERT_TRUE(r.s->history().add("never sent", 1.0));
    EXPECT_EQ(mode(r.dir / "accounts" / "12"), fs::perms::owner_all);
    EXPECT_EQ(mode(r.dir / "accounts" / "12" / "history.jsonl"),
              fs::perms::owner_read | fs::perms::owner_write);

    // The server can't be reached: the sign-out happens here, says what it kept and that the
    // server was not told.
    auto out = r.s->cloud().sign_out();
    EXPECT_EQ(out.kept, 1u);
    EXPECT_FALSE(out.told_server);
    EXPECT_FALSE(out.why.empty());
    EXPECT_FALSE(fs::exists(r.dir / "accounts" / "12"));
    auto files = waiting(r);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("12@", 0), 0u) << files[0];
    EXPECT_EQ(mode(r.dir / "unsent" / files[0]), fs::perms::owner_read | fs::perms::owner_write);

    // Another account never sees them.
    r.sign_in(13, "t2");
    EXPECT_TRUE(r.texts().empty());
    r.s->account().wipe("switch");
    EXPECT_EQ(r.s->account().kept_at_last_wipe(), 0u);

    // The same account again: they are back, pending, and the waiting copy is gone.
    r.sign_in(12, "t3");
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"never sent"}));
    EXPECT_EQ(r.s->history().pending_count(), 1u);
    EXPECT_TRUE(waiting(r).empty());

    // Signed out by the server (a 401): kept the same way. A deleted account keeps nothing.
    std::string tok = r.s->account().token();
    EXPECT_TRUE(r.s->account().wipe("401 on /v1/history", tok, true));
    EXPECT_EQ(r.s->account().kept_at_last_wipe(), 1u);
    r.sign_in(12, "t4");
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"never sent"})) << "taken back once, not twice";
    r.s->account().wipe("account deleted", r.s->account().token(), false, false);
    EXPECT_EQ(r.s->account().kept_at_last_wipe(), 0u);
    r.sign_in(12, "t5");
    EXPECT_TRUE(r.texts().empty());
}

// Account numbers repeat across servers: account 12 of another server is another person.
TEST(SignOut, KeptDictationsWaitForTheSameAccountOnTheSameServer) {
    Rig r;
    std::string first = r.s->cloud().server();
    r.sign_in(12, "t1");
    ASSERT_TRUE(r.s->history().add("said on the first server", 1.0));
    EXPECT_EQ(r.s->cloud().sign_out().kept, 1u);

    r.settings.set("server", "http://127.0.0.1:" + std::to_string(test::closed_port() + 1));
    r.sign_in(12, "t2");
    EXPECT_TRUE(r.texts().empty());
    r.s->account().wipe("switch");
    EXPECT_EQ(waiting(r).size(), 1u);

    r.settings.set("server", first);
    r.sign_in(12, "t3");
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"said on the first server"}));
    EXPECT_TRUE(waiting(r).empty());

    // Kept under the account number alone (by an earlier version): taken back by that account.
    r.s->account().wipe("account deleted", r.s->account().token(), false, false);
    fs::create_directories(r.dir / "unsent");
    test::write_text(r.dir / "unsent" / "12.jsonl",
                     R"({"cid":"00000000000000000000000000000001","text":"kept long ago","created":1,"pending":1})"
                     "\n");
    r.sign_in(12, "t4");
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"kept long ago"}));
    EXPECT_TRUE(waiting(r).empty());
}

TEST(SignOut, ASignInThatCannotBeSavedFailsAndKeepsNothing) {
    Rig r;
    test::write_text(r.dir / "blocked", "a file where the accounts folder would go");
    AccountSync s(r.vault, r.settings, r.dir / "blocked" / "accounts");
    EXPECT_THROW(s.account().signed_in_as(Json{{"token", "t"}, {"user_id", 5}}, "http://127.0.0.1:1"),
                 SaveError);
    EXPECT_FALSE(s.account().signed_in());
    EXPECT_TRUE(r.vault.entries().empty());
}

TEST(SignOut, ATokenGoesOnlyToTheAddressThatIssuedIt) {
    Rig r;
    std::string issuer = r.s->cloud().server();
    r.sign_in(12, "t1");
    test::SilentPort silent;
    for (const std::string& base : {"http://127.0.0.1:" + std::to_string(silent.port()), std::string("")}) {
        r.settings.set("server", base);  // another address, or the built-in default
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(r.s->cloud().request("GET", "/v1/me", 5.0)) << base;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
            << "refused before sending";
    }
    EXPECT_TRUE(r.s->account().signed_in());

    // Such a sign-in is ended here, its unsent dictations kept for it; one of this address stays.
    ASSERT_TRUE(r.s->history().add("not sent anywhere", 1.0));
    EXPECT_TRUE(r.s->cloud().end_foreign_sign_in());
    EXPECT_FALSE(r.s->account().signed_in());
    EXPECT_EQ(r.s->account().kept_at_last_wipe(), 1u);
    r.sign_in(12, "t2");
    EXPECT_FALSE(r.s->cloud().end_foreign_sign_in());
    EXPECT_TRUE(r.s->account().signed_in());
    EXPECT_TRUE(r.texts().empty());
    r.s->account().wipe("switch");
    r.settings.set("server", issuer);
    r.sign_in(12, "t3");
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"not sent anywhere"}));
    for (const char* bad :
         {"http://example.com", "http://10.0.0.1:80", "ftp://127.0.0.1", "http://u@127.0.0.1"})
        EXPECT_NE(server_address_problem(bad), "") << bad;
    for (const char* good :
         {"https://example.com", "http://127.0.0.1:8080", "http://localhost", "http://[::1]:9"})
        EXPECT_EQ(server_address_problem(good), "") << good;
}
