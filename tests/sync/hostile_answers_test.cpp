// The lists and the history against a server that answers badly: every answer here is one a
// misbehaving or hostile server could give. Nothing malformed is stored, a failure is never
// reported as "nothing new", and the history cursor never jumps past items not received.
#include <gtest/gtest.h>

#include "core/text.h"
#include "fake_cloud.h"
#include "support/log_lines.h"
#include "sync/history.h"
#include "sync/lists_sync.h"
#include "sync/merge3.h"

using namespace ambrel;
using namespace ambrel::test;

namespace {

std::string hex_cid(int n) {
    return strf("%032x", n);
}

Json good_item(int n, long long rev) {
    return Json{{"cid", hex_cid(n)},
                {"created", 1000 + n},
                {"tz", 60},
                {"device", "android"},
                {"words", 1},
                {"secs", 1.5},
                {"text", "item " + std::to_string(n)},
                {"rev", rev},
                {"deleted", false}};
}

Json with(Json item, const std::string& key, Json value) {
    item[key] = std::move(value);
    return item;
}

std::optional<Answer> page(const Json& items, Json rev, bool more = false) {
    return FakeCloud::json_answer(200, Json{{"items", items}, {"rev", std::move(rev)}, {"more", more}});
}

const std::string DEEP = std::string(60000, '[') + std::string(60000, ']');

}  // namespace

TEST(HostileAnswers, HistoryPull) {
    struct Case {
        const char* name;
        std::optional<Answer> answer;
        bool ok;
        std::vector<std::string> texts;  // what the cache holds afterwards, newest first
        long long cursor;                // a bad item is skipped and moves no cursor
    };
    const Json ok1 = good_item(1, 3);
    const Case cases[] = {
        {"a good item", page(Json::array({ok1}), 3), true, {"item 1"}, 3},
        {"text of the wrong type", page(Json::array({with(ok1, "text", 7)}), 3), true, {}, 0},
        {"created of the wrong type", page(Json::array({with(ok1, "created", "yesterday")}), 3), true, {}, 0},
        {"secs below zero", page(Json::array({with(ok1, "secs", -4)}), 3), true, {}, 0},
        {"a tz beyond a day", page(Json::array({with(ok1, "tz", 99999999999LL)}), 3), true, {}, 0},
        {"a cid that is a path",
         page(Json::array({with(ok1, "cid", "../../v1/account/delete")}), 3),
         true,
         {},
         0},
        {"a cid in capitals", page(Json::array({with(ok1, "cid", std::string(32, 'A'))}), 3), true, {}, 0},
        {"a skipped item with the highest revision there is",
         page(Json::array({with(good_item(2, MAX_JSON_INT), "text", 7), ok1}), MAX_JSON_INT),
         true,
         {"item 1"},
         3},
        {"good and bad together",
         page(Json::array({with(good_item(2, 2), "text", Json::object()), ok1}), 3),
         true,
         {"item 1"},
         3},
        {"a revision beyond its items", page(Json::array({ok1}), 1000), true, {"item 1"}, 3},
        {"an absurd revision", page(Json::array({ok1}), 9000000000000000000LL), false, {}, 0},
        {"a revision with no items", page(Json::array(), 500), true, {}, 0},
        {"a revision that is not whole", page(Json::array({ok1}), 3.5), false, {}, 0},
        {"a revision that is text", page(Json::array({ok1}), "3"), false, {}, 0},
        {"items that are no list", page(Json::object(), 3), false, {}, 0},
        {"no items at all", FakeCloud::json_answer(200, Json{{"rev", 3}, {"more", false}}), false, {}, 0},
        {"a 500", Answer{500, "oops", "text/plain"}, false, {}, 0},
        {"a 429", Answer{429, R"({"detail":"slow down"})", "application/json"}, false, {}, 0},
        {"an HTML page", Answer{200, "<html>hi</html>", "text/html"}, false, {}, 0},
        {"nested 60000 deep", Answer{200, R"({"items": )" + DEEP + "}", "application/json"}, false, {}, 0},
        {"no answer", Answer{-1, "", ""}, false, {}, 0},
    };
    for (const auto& c : cases) {
        FakeCloud cloud;
        FakeAccount acc;
        History h{HistoryDeps{acc.guard(), acc.who(), cloud.fn(), {}, {}, {}, {}, {}, {}}};
        h.load("7", acc.dir.path());
        cloud.hook = [&](const std::string& m, const std::string&, const Json&) -> std::optional<Answer> {
            if (m == "GET") return c.answer;
            return std::nullopt;
        };
        SyncResult r = h.pull_checked();
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.why;
        std::vector<std::string> texts;
        for (auto& i : h.read(std::nullopt)) texts.push_back(i["text"].get<std::string>());
        EXPECT_EQ(texts, c.texts) << c.name;
        EXPECT_EQ(acc.prefs.value("history_rev", Json(0)), c.cursor) << c.name;
        // What was stored reads back after a restart.
        h.load("7", acc.dir.path());
        EXPECT_EQ(h.read(std::nullopt).size(), c.texts.size()) << c.name;
    }
}

TEST(HostileAnswers, ListsPullAndPush) {
    const Json here = Json{{"dictionary", Json::array({"Ostrel"})},
                           {"rules", Json::array({Json{{"say", "tev"}, {"write", "Tevrin"}}})},
                           {"instructions", Json::array()}};
    auto lists = [](Json extra) {
        Json j = Json{{"dictionary", Json::array({"Zed"})},
                      {"rules", Json::array()},
                      {"instructions", Json::array()},
                      {"updated", 9}};
        for (auto& [k, v] : extra.items()) j[k] = v;
        return FakeCloud::json_answer(200, j);
    };
    struct Case {
        const char* name;
        std::optional<Answer> answer;
        bool ok;
    };
    const Case pulls[] = {
        {"good lists", lists(Json::object()), true},
        {"a dictionary that is a number", lists(Json{{"dictionary", 5}}), false},
        {"a dictionary that is an object", lists(Json{{"dictionary", Json::object()}}), false},
        {"entries that are not texts", lists(Json{{"instructions", Json::array({1, "a"})}}), false},
        {"a rule without write", lists(Json{{"rules", Json::array({Json{{"say", "x"}}})}}), false},
        {"a rule that is a text", lists(Json{{"rules", Json::array({"x"})}}), false},
        {"a stamp that is text", lists(Json{{"updated", "soon"}}), false},
        {"an empty object", FakeCloud::json_answer(200, Json::object()), false},
        {"a 503", Answer{503, R"({"detail":"down"})", "application/json"}, false},
        {"garbage", Answer{200, "\x01\x02garbage", "application/json"}, false},
        {"nested 60000 deep", Answer{200, R"({"rules": )" + DEEP + "}", "application/json"}, false},
        {"no answer", Answer{-1, "", ""}, false},
    };
    for (const auto& c : pulls) {
        FakeCloud cloud;
        FakeAccount acc;
        for (auto& [k, v] : here.items()) acc.prefs[k] = v;
        acc.prefs["base"] = here;
        acc.prefs["updated"] = 3;
        ListsSync sync{
            ListsSyncDeps{acc.guard(), acc.who(), cloud.fn(), {}, [](double, const std::atomic<bool>*) {}}};
        cloud.hook = [&](const std::string& m, const std::string&, const Json&) -> std::optional<Answer> {
            if (m == "GET") return c.answer;
            return std::nullopt;
        };
        SyncResult r = sync.pull_lists();
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.why;
        if (!c.ok) {
            EXPECT_FALSE(r.why.empty()) << c.name;
            EXPECT_EQ(lists_of(acc.prefs), lists_of(here)) << c.name << ": the lists here are untouched";
            EXPECT_EQ(acc.prefs["updated"], 3) << c.name;
        } else {
            EXPECT_EQ(acc.prefs["dictionary"], Json::array({"Zed"}));
        }
    }

    const Case pushes[] = {
        {"a stamp", FakeCloud::json_answer(200, Json{{"updated", 12.5}}), true},
        {"a 200 HTML page", Answer{200, "<html>welcome</html>", "text/html"}, false},
        {"a 200 without a stamp", FakeCloud::json_answer(200, Json::object()), false},
        {"a 200 with a text stamp", FakeCloud::json_answer(200, Json{{"updated", "now"}}), false},
        {"a 409 with malformed lists",
         FakeCloud::json_answer(409, Json{{"current", Json{{"dictionary", 5}}}}), false},
        {"a 409 that is not JSON", Answer{409, "<html>Conflict</html>", "text/html"}, false},
        {"a 409 without the server's copy", FakeCloud::json_answer(409, Json::object()), false},
        {"a 409 whose copy is empty", FakeCloud::json_answer(409, Json{{"current", Json::object()}}), false},
        {"a 500", Answer{500, "", ""}, false},
    };
    for (const auto& c : pushes) {
        FakeCloud cloud;
        FakeAccount acc;
        for (auto& [k, v] : here.items()) acc.prefs[k] = v;
        acc.prefs["updated"] = 3;
        ListsSync sync{
            ListsSyncDeps{acc.guard(), acc.who(), cloud.fn(), {}, [](double, const std::atomic<bool>*) {}}};
        cloud.hook = [&](const std::string& m, const std::string&, const Json&) -> std::optional<Answer> {
            if (m == "PUT") return c.answer;
            return std::nullopt;
        };
        SyncResult r = sync.push_lists();
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.why;
        EXPECT_EQ(lists_of(acc.prefs), lists_of(here)) << c.name;
        EXPECT_EQ(acc.prefs["updated"], c.ok ? Json(12.5) : Json(3))
            << c.name << ": the stamp moves only when confirmed";
    }
}

TEST(HostileAnswers, ServerTextsReachTheLogWithoutControlBytes) {
    Lines lines;
    Answer a{400, "{\"detail\": \"bad\\u001b[2J\\u001b]0;owned\\u0007 news\\nforged line\"}",
             "application/json"};
    std::string d = answer_detail(a);
    EXPECT_EQ(d.find('\x1b'), std::string::npos);
    EXPECT_EQ(d.find('\n'), std::string::npos);
    log("detail:", "a\x1b[31m\nb\xc2\x9b");
    ASSERT_FALSE(lines.all.empty());
    EXPECT_EQ(lines.all.back(), "detail: a [31m b ");
}
