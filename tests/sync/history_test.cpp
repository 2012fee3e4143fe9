/*
 * Runs the local dictation history against a fake cloud and a temporary account folder, checking
 * the lines on disk, the requests sent and the result of merging a pull. Tests add or remove items
 * through a rig, then look at the file, the recorded calls or the items read back. Loading the
 * same folder again stands in for a restart. A cloud hook that returns an answer replaces the fake
 * server's own; one that returns nullopt lets the fake server handle the request.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "fake_cloud.h"
#include "sync/history.h"

using namespace ambrel;
using namespace ambrel::test;
namespace fs = std::filesystem;

namespace {

// A client id of the shape the program makes: 32 lower-case hexadecimal digits.
std::string hex_cid(int n) { return strf("%032x", n); }

// Time and client ids come from counters, so tests can name them in advance: the first item added
// gets cid 0 and created 1000, the second cid 1. The clock steps by one per call, so a later item
// is newer, which the newest-first checks rely on.
struct HistoryRig {
    FakeCloud cloud;
    FakeAccount acc;
    long long clock = 1000;
    int next = 0;
    TempDir data;
    // Must stay the last member: members are built in declaration order, and this initializer
    // already uses acc, cloud and data, while its callbacks read clock and next.
    History h{HistoryDeps{acc.guard(), acc.who(), cloud.fn(), {}, [this] { return clock++; }, [] { return 60; },
                          [this] { return hex_cid(next++); }, data / "unsent", {}}};
    HistoryRig() { h.load("7", acc.dir.path()); }
    fs::path file() { return acc.dir / HISTORY_FILE; }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (auto& i : h.read(std::nullopt)) out.push_back(i["text"]);
        return out;
    }
};

}  // namespace

TEST(History, AddWritesOneAsciiLinePerItemInKeyOrder) {
    HistoryRig r;
    auto item = r.h.add("Grüße aus Köln", 2.25);
    ASSERT_TRUE(item);
    r.h.add("zero", 0.0);
    std::string text = read_text(r.file());
    EXPECT_EQ(text.substr(0, text.find('\n')),
              R"({"cid":"00000000000000000000000000000000","created":1000,"tz":60,"device":")" + std::string(DEVICE_KIND) +
                  R"(","words":3,"secs":2.3,)"
              R"("text":"Gr\u00fc\u00dfe aus K\u00f6ln","rev":null,"pending":1,"deleted":0})");
    EXPECT_TRUE(r.h.read(1)[0]["secs"].is_null()) << "a dictation of 0 seconds has no length";
    EXPECT_EQ(r.h.pending_count(), 2u);

    // Written for another sign-in: dropped.
    EXPECT_FALSE(r.h.add("x", 1.0, std::string("7"), std::string("old-token")));
    // The call above names the loaded account with another token, this one another account: a
    // mismatch in either is enough to drop the item.
    EXPECT_FALSE(r.h.add("x", 1.0, std::string("8"), std::string("tok")));
}

TEST(History, ATornLastLineNeverTakesTheRestWithIt) {
    HistoryRig r;
    r.h.add("first", 1.0);
    r.h.add("second", 1.0);
    r.h.add("third", 1.0);
    std::string whole = read_text(r.file());
    // Searching from size - 2 steps over the file's final newline and finds the one that ends the
    // second line; the third line starts right after it.
    std::size_t last_start = whole.rfind('\n', whole.size() - 2) + 1;
    // Tries each length of the last line, from nothing at all up to the whole line without its
    // newline.
    for (std::size_t cut_at = last_start; cut_at < whole.size(); ++cut_at) {
        write_text(r.file(), whole.substr(0, cut_at));
        // Removed each round, so that finding it below proves this cut produced it.
        fs::remove(r.acc.dir / "history.jsonl.bad");
        r.h.load("7", r.acc.dir.path());
        auto texts = r.texts();
        // At least two, not exactly: with only the newline cut off, the third item is still
        // complete JSON. For the same reason the two checks below count from the end.
        ASSERT_GE(texts.size(), 2u) << "cut at " << cut_at;
        EXPECT_EQ(texts[texts.size() - 1], "first");
        EXPECT_EQ(texts[texts.size() - 2], "second");
        // The next dictation lands on a line of its own, and the torn piece is kept aside.
        r.h.add("fourth", 1.0);
        r.h.load("7", r.acc.dir.path());
        EXPECT_EQ(r.texts().front(), "fourth") << "cut at " << cut_at;
        // The two extreme cuts leave no torn piece: at last_start the file ends cleanly after the
        // second line, and at size - 1 only the newline is lost.
        if (cut_at > last_start && cut_at < whole.size() - 1) {
            EXPECT_TRUE(fs::exists(r.acc.dir / "history.jsonl.bad")) << "cut at " << cut_at;
        }
    }
}

TEST(History, ReadSkipsDeletedAndGivesNewestFirst) {
    HistoryRig r;
    r.h.add("a", 1.0);
    auto b = r.h.add("b", 1.0);
    EXPECT_TRUE(r.h.remove((*b)["cid"]));
    EXPECT_FALSE(r.h.remove((*b)["cid"])) << "already deleted";
    // The limit counts items left after skipping deleted ones: b is the newest, yet read(1) gives
    // a and not an empty list.
    EXPECT_EQ(r.h.read(1)[0]["text"], "a");
}

TEST(History, UploadSendsNewItemsAndDeletions) {
    HistoryRig r;
    auto a = r.h.add("never sent", 1.0);
    r.h.remove((*a)["cid"]);  // deleted before any upload was tried: the server is not asked
    r.h.add("sent", 1.0);
    EXPECT_TRUE(r.h.upload_pending());
    // A single POST and no DELETE: the item removed before its first upload caused no request.
    EXPECT_EQ(r.cloud.calls, (std::vector<std::string>{"POST /v1/history"}));
    EXPECT_EQ(r.cloud.items.size(), 1u);
    EXPECT_EQ(r.h.pending_count(), 0u);

    // Deleted after an upload whose answer never came: DELETE is sent and a 404 counts as done.
    auto c = r.h.add("lost answer", 1.0);
    // Status -1 stands for no answer. The hook replaces the fake server, so the item is never
    // stored there and the later DELETE finds nothing.
    r.cloud.hook = [](const std::string& m, const std::string&, const Json&) -> std::optional<Answer> {
        if (m == "POST") return Answer{-1, "", ""};
        return std::nullopt;
    };
    EXPECT_FALSE(r.h.upload_pending());
    r.h.remove((*c)["cid"]);
    r.cloud.hook = nullptr;
    r.cloud.calls.clear();
    EXPECT_TRUE(r.h.upload_pending());
    // The third item added in this rig has cid 2. Its upload was attempted, so the server might
    // hold it and must be asked to delete it, unlike the first item.
    EXPECT_EQ(r.cloud.calls, (std::vector<std::string>{"DELETE /v1/history/" + hex_cid(2)}));
    EXPECT_EQ(r.h.pending_count(), 0u);
}

TEST(History, RefusedBatchGoesOneByOne) {
    HistoryRig r;
    std::vector<std::string> logs;
    LogTap tap([&](const std::string& l) { logs.push_back(l); });
    r.h.add("one", 1.0);
    r.h.add("bad", 1.0);
    r.h.add("three", 1.0);
    // Refuses any POST that contains the bad item. The batch of three fails as a whole, and only
    // sending items singly lets "one" and "three" through.
    r.cloud.hook = [](const std::string& m, const std::string&, const Json& body) -> std::optional<Answer> {
        if (m != "POST") return std::nullopt;
        for (auto& i : body["items"])
            if (i["text"] == "bad") return Answer{400, R"({"detail":"refused"})", "application/json"};
        return std::nullopt;
    };
    EXPECT_TRUE(r.h.upload_pending());
    EXPECT_EQ(r.cloud.items.size(), 2u);
    EXPECT_EQ(r.h.pending_count(), 0u) << "the refused one stays here, never offered again";
    EXPECT_EQ(r.texts().size(), 3u);
    // Not stored, so not sent: it stays pending with the server's reason, also after a restart,
    // and a sign-out keeps it.
    r.h.load("7", r.acc.dir.path());
    int refused = 0;
    for (auto& i : r.h.read(std::nullopt)) {
        bool bad = i["text"] == "bad";
        // The refused item keeps pending at 1 although pending_count() above gave 0: the count
        // leaves out items that carry a refusal.
        EXPECT_EQ(i["pending"], bad ? 1 : 0) << i.dump();
        if (bad) {
            EXPECT_EQ(i.value("refused", ""), "refused");
        }
        // Counts the key itself, so an accepted item that had gained even an empty "refused" would
        // fail the check below.
        refused += i.contains("refused");
    }
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(r.h.upload_pending());
    EXPECT_EQ(r.cloud.items.size(), 2u) << "not offered again";
    EXPECT_EQ(r.h.keep_unsent("7"), 1u);
    bool logged = false;
    for (auto& l : logs) logged |= l.rfind("the server refused a history item; it stays on this PC only:", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST(History, OnlyOneUploadRunsAtATime) {
    HistoryRig r;
    r.h.add("slow", 1.0);
    std::atomic<bool> inside{false}, release{false};
    // Holds the first upload inside its request until release is set, so the calls below surely
    // meet an upload in progress.
    r.cloud.hook = [&](const std::string&, const std::string&, const Json&) -> std::optional<Answer> {
        inside = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::nullopt;
    };
    std::thread first([&] { r.h.upload_pending(); });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(r.h.upload_pending()) << "returns at once";
    std::thread waiter([&] { EXPECT_TRUE(r.h.upload_pending(5.0, true)); });
    // Gives the waiter time to start waiting while the first upload is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Has to come before the joins: the first thread leaves the hook only once this is set.
    release = true;
    first.join();
    waiter.join();
}

TEST(History, PullMergesByCidAndLocalDeletionsWin) {
    HistoryRig r;
    auto mine = r.h.add("mine", 1.0);
    r.h.upload_pending();
    // Another device adds one, and the server knows of a deletion of an item this PC never had.
    r.cloud.items.push_back(Json{{"cid", hex_cid(100)}, {"created", 500}, {"tz", 0}, {"device", "android"}, {"words", 1},
                                 {"secs", 1.5}, {"text", "phone"}, {"rev", ++r.cloud.rev}, {"deleted", false}});
    // Revisions so far: 1 for the uploaded item, 2 for the phone's, 3 for this deletion. The
    // cursor must reach 3 although the deletion adds nothing to the list.
    r.cloud.items.push_back(Json{{"cid", hex_cid(101)}, {"rev", ++r.cloud.rev}, {"deleted", true}});
    EXPECT_TRUE(r.h.pull());
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"mine", "phone"})) << "sorted by created";
    EXPECT_EQ(r.acc.prefs["history_rev"], r.cloud.rev);
    EXPECT_EQ(r.h.read(std::nullopt)[0]["rev"], 1) << "the uploaded item came back with its revision";

    // Deleted here, brought again by a pull: stays deleted.
    r.h.remove((*mine)["cid"]);
    // Moving the cursor back makes the next pull fetch everything again, including "mine", which
    // the server still holds as not deleted.
    r.acc.prefs["history_rev"] = 0;
    r.h.pull();
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"phone"}));
    EXPECT_FALSE(r.h.pull()) << "nothing new";
}

TEST(History, PullStopsWhenTheRevisionDoesNotMove) {
    HistoryRig r;
    int gets = 0;
    r.cloud.hook = [&](const std::string& m, const std::string&, const Json&) -> std::optional<Answer> {
        if (m != "GET") return std::nullopt;
        ++gets;
        // Promises more but leaves the revision at 0. Trusting "more" alone would repeat the same
        // request without end.
        return FakeCloud::json_answer(200, Json{{"items", Json::array()}, {"rev", 0}, {"more", true}});
    };
    EXPECT_FALSE(r.h.pull());
    EXPECT_EQ(gets, 1);
}

TEST(History, SignedOutWorkWritesNothing) {
    HistoryRig r;
    r.h.add("before", 1.0);
    // Signs out with one item still pending, so the empty call list below shows that it was held
    // back, not that there was nothing to send.
    r.acc.signed_in = {"", ""};
    EXPECT_FALSE(r.h.add("after"));
    EXPECT_TRUE(r.h.upload_pending()) << "nothing to do is done";
    EXPECT_TRUE(r.cloud.calls.empty());
}

TEST(History, DamagedLinesAreKeptAsideOnceAndWrongTypesNeverLoad) {
    HistoryRig r;
    r.h.add("fine", 1.0);
    std::string good = read_text(r.file());
    const std::string torn = R"({"cid":"0000000000000000000000000000000a","created":5,"te)";
    const std::string typed = R"({"cid":"0000000000000000000000000000000b","created":"yesterday","text":7})";
    // Brackets are balanced, so only the depth of 60000 makes this line unusable.
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    // The torn line goes last and has no newline, as an interrupted write would leave it; the
    // other two are complete lines with unusable content.
    write_text(r.file(), good + typed + "\n" + deep + "\n" + torn);
    for (int start = 0; start < 3; ++start) r.h.load("7", r.acc.dir.path());
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"fine"}));
    // Three loads must still give one copy of each line, in file order, with a newline added after
    // the torn one.
    EXPECT_EQ(read_text(r.acc.dir / HISTORY_BAD_FILE), typed + "\n" + deep + "\n" + torn + "\n")
        << "each damaged line once, however often it is read";
    EXPECT_FALSE(fs::exists(r.acc.dir / "history.jsonl.tmp"));
}
