// Learned words into the account's Dictionary: the cap, names already there, a sign-out between
// learning and saving, and a push that fails.
#include "learning/dictionary_add.h"

#include <gtest/gtest.h>

#include "support/log_lines.h"

namespace ambrel::learning {
namespace {

// One account's lists behind its guard; `signed_in` says whose sign-in is current.
struct Account {
    std::pair<std::string, std::string> signed_in{"7", "tok-7"};
    Json prefs = Json::object();
    int saves = 0, changed = 0, pushes = 0;
    bool push_fails = false;

    DictionaryPorts ports() {
        DictionaryPorts p;
        p.with_lists = [this](const std::string& u, const std::string& tok,
                              const std::function<bool(Json&)>& edit) {
            if (std::make_pair(u, tok) != signed_in) return false;
            Json copy = prefs;
            if (edit(copy)) {
                prefs = copy;
                ++saves;
            }
            return true;
        };
        p.changed = [this] { ++changed; };
        p.push = [this] {
            ++pushes;
            if (push_fails) throw std::runtime_error("server unreachable");
        };
        return p;
    }
    std::vector<std::string> lines() const { return prefs.value("dictionary", std::vector<std::string>{}); }
};

std::vector<std::string> numbered(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("Name" + std::to_string(i));
    return out;
}

TEST(AddToDictionary, NewNamesAreAddedOnceWithHowTheyWereHeard) {
    Account a;
    a.prefs["dictionary"] = {"Ostrava", "Kestrafin = kester fin"};
    test::Lines logged;
    auto added = add_to_dictionary(a.ports(), "7", "tok-7",
                                   {{"Brnolek", "burn oh lek"}, {"KESTRAFIN", "kestra fin"}, {"Brnolek", "brno lek"},
                                    {"ostrava", ""}});
    EXPECT_EQ(added, std::vector<std::string>{"Brnolek"}) << "a name already there, in any case, is not added";
    EXPECT_EQ(a.lines(), (std::vector<std::string>{"Ostrava", "Kestrafin = kester fin", "Brnolek = burn oh lek"}));
    EXPECT_EQ(a.saves, 1);
    EXPECT_EQ(a.changed, 1);
    EXPECT_EQ(a.pushes, 1);
    EXPECT_TRUE(logged.has("learned from a correction: Brnolek"));

    // Nothing new: nothing saved, told or pushed.
    EXPECT_TRUE(add_to_dictionary(a.ports(), "7", "tok-7", {{"brnolek", "x"}}).empty());
    EXPECT_EQ(a.saves, 1);
    EXPECT_EQ(a.changed, 1);
    EXPECT_EQ(a.pushes, 1);
}

TEST(AddToDictionary, NeverGrowsPastTheCap) {
    struct Row {
        std::size_t before;
        std::size_t added;
    };
    for (Row row : {Row{DICTIONARY_MAX - 2, 2}, Row{DICTIONARY_MAX - 1, 1}, Row{DICTIONARY_MAX, 0},
                    Row{DICTIONARY_MAX + 10, 0}}) {
        Account a;
        a.prefs["dictionary"] = numbered(row.before);
        auto added = add_to_dictionary(a.ports(), "7", "tok-7", {{"Alpha", ""}, {"Beta", ""}, {"Gamma", ""}});
        EXPECT_EQ(added.size(), row.added) << row.before << " lines before";
        EXPECT_EQ(a.lines().size(), std::max(row.before, std::min(row.before + 3, DICTIONARY_MAX)))
            << row.before << " lines before: none dropped, none past the cap";
        EXPECT_EQ(a.pushes, row.added > 0 ? 1 : 0);
    }
}

TEST(AddToDictionary, ASignOutBeforeTheSaveKeepsTheWordsOutOfAnyAccount) {
    Account a;
    a.prefs["dictionary"] = {"Ostrava"};
    a.signed_in = {"", ""};  // signed out after the watch learned, before the save
    EXPECT_TRUE(add_to_dictionary(a.ports(), "7", "tok-7", {{"Brnolek", ""}}).empty());
    a.signed_in = {"8", "tok-8"};  // or someone else signed in meanwhile
    EXPECT_TRUE(add_to_dictionary(a.ports(), "7", "tok-7", {{"Brnolek", ""}}).empty());
    a.signed_in = {"7", "tok-7b"};  // the same account, signed in again: a new sign-in
    EXPECT_TRUE(add_to_dictionary(a.ports(), "7", "tok-7", {{"Brnolek", ""}}).empty());
    EXPECT_EQ(a.lines(), std::vector<std::string>{"Ostrava"});
    EXPECT_EQ(a.saves + a.changed + a.pushes, 0);
}

TEST(AddToDictionary, AFailedPushKeepsTheWordsForTheNextSync) {
    Account a;
    a.push_fails = true;
    test::Lines logged;
    EXPECT_EQ(add_to_dictionary(a.ports(), "7", "tok-7", {{"Brnolek", ""}}), std::vector<std::string>{"Brnolek"});
    EXPECT_EQ(a.lines(), std::vector<std::string>{"Brnolek"});
    EXPECT_TRUE(logged.has("learn: push failed (sent at the next sync): ")) << logged.text();
}

}  // namespace
}  // namespace ambrel::learning
