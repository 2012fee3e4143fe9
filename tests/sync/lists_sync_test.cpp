#include <gtest/gtest.h>

#include "fake_cloud.h"
#include "sync/lists_sync.h"

using namespace ambrel;
using namespace ambrel::test;

namespace {

struct SyncRig {
    FakeCloud cloud;
    FakeAccount acc;
    int changed = 0;
    ListsSync sync{ListsSyncDeps{acc.guard(), acc.who(), cloud.fn(), {}, [](double, const std::atomic<bool>*) {}}};
    SyncRig() { sync.add_listener([this] { ++changed; }); }
};

Json L(std::initializer_list<const char*> xs) {
    Json j = Json::array();
    for (auto x : xs) j.push_back(x);
    return j;
}

}  // namespace

TEST(ListsSync, PullWithoutEditsTakesTheServersCopyInItsOrder) {
    SyncRig r;
    r.cloud.lists["dictionary"] = L({"Zed", "Amy"});
    r.cloud.updated = 5;
    EXPECT_TRUE(r.sync.pull_settings());
    EXPECT_EQ(r.acc.prefs["dictionary"], L({"Zed", "Amy"}));
    EXPECT_EQ(r.acc.prefs["base"]["dictionary"], L({"Zed", "Amy"}));
    EXPECT_EQ(r.acc.prefs["updated"], 5.0);
    EXPECT_EQ(r.changed, 1);
    EXPECT_FALSE(r.sync.pull_settings()) << "same stamp: nothing changes";
}

TEST(ListsSync, EditsHereAreMergedAndPushed) {
    SyncRig r;
    r.cloud.lists["dictionary"] = L({"a", "b"});
    r.cloud.updated = 1;
    r.sync.pull_settings();
    r.acc.prefs["dictionary"] = L({"a", "c"});  // b removed, c added here
    r.cloud.lists["dictionary"] = L({"a", "b", "d"});  // d added on another device
    r.cloud.updated = 2;
    EXPECT_TRUE(r.sync.pull_settings());
    EXPECT_EQ(r.acc.prefs["dictionary"], L({"a", "d", "c"}));
    EXPECT_EQ(r.cloud.lists["dictionary"], L({"a", "d", "c"})) << "the merge was pushed";
    EXPECT_EQ(r.acc.prefs["base"]["dictionary"], L({"a", "d", "c"}));
}

TEST(ListsSync, SameStampWithEditsStillPushes) {
    SyncRig r;
    r.acc.prefs["instructions"] = L({"Use British spelling."});
    r.cloud.updated = 0.0004;  // equal within 0.001
    EXPECT_FALSE(r.sync.pull_settings());
    EXPECT_EQ(r.cloud.lists["instructions"], L({"Use British spelling."}));
}

TEST(ListsSync, ConflictOnPushMergesAndTriesAgain) {
    SyncRig r;
    r.acc.prefs["dictionary"] = L({"mine"});
    r.cloud.lists["dictionary"] = L({"theirs"});
    r.cloud.updated = 3;  // another device saved since this PC's stamp 0
    EXPECT_TRUE(r.sync.push_settings());
    EXPECT_EQ(r.cloud.lists["dictionary"], L({"theirs", "mine"}));
    EXPECT_EQ(r.acc.prefs["dictionary"], L({"theirs", "mine"}));
    EXPECT_EQ(r.changed, 1) << "the merge changed the lists here";
    EXPECT_EQ(r.cloud.calls, (std::vector<std::string>{"PUT /v1/settings", "PUT /v1/settings"}));
}

TEST(ListsSync, ChangesPollWaits) {
    SyncRig r;
    struct Row {
        std::optional<Answer> answer;
        double wait;
    };
    const Row rows[] = {
        {std::nullopt, 5},
        {Answer{500, "{}", "application/json"}, 30},
        {FakeCloud::json_answer(200, Json{{"changed", false}}), 0},
        // The server says something changed but the pulls find nothing: no tight loop.
        {FakeCloud::json_answer(200, Json{{"changed", true}, {"rev", 0}, {"updated", 0}}), 5},
    };
    for (auto& row : rows) {
        r.cloud.hook = [&](const std::string&, const std::string& p, const Json&) -> std::optional<Answer> {
            if (p != "/v1/changes") return std::nullopt;
            return row.answer ? row.answer : std::optional<Answer>(Answer{-1, "", ""});
        };
        EXPECT_EQ(r.sync.changes_once({}), row.wait);
    }
    r.acc.signed_in = {"", ""};
    EXPECT_EQ(r.sync.changes_once({}), 1);
}

TEST(ListsSync, AnswerForAReplacedSignInIsDropped) {
    SyncRig r;
    r.cloud.lists["dictionary"] = L({"x"});
    r.cloud.updated = 9;
    r.cloud.hook = [&](const std::string&, const std::string&, const Json&) -> std::optional<Answer> {
        r.acc.signed_in = {"8", "other"};  // signed out and in as someone else while on the way
        return std::nullopt;
    };
    EXPECT_FALSE(r.sync.pull_settings(8.0, Pair{"7", "tok"}));
    EXPECT_EQ(r.acc.prefs["dictionary"], Json::array());
}
