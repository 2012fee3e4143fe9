#include <gtest/gtest.h>

#include "pages_fixture.h"

namespace ambrel::ui {
namespace {

using test_pages::Gate;
using test_pages::PagesFixture;
using test_pages::pump_until;

class ListsTest : public ::testing::Test {
  protected:
    PagesFixture f;
    std::unique_ptr<Ui> w;
    void build() { w = std::make_unique<Ui>(f.make_root(), f.app()); }
    Json lists(const char* key) {
        std::lock_guard<std::recursive_mutex> g(f.prefs_lock);
        return f.prefs.value(key, Json());
    }
};

TEST_F(ListsTest, DictionarySavesTrimmedLinesOnAWorkerAndFlashesSaved) {
    f.prefs["dictionary"] = {"Maren", "Tevrin = tavern"};
    build();
    DictionaryPage* d = w->dictionary();
    EXPECT_EQ(d->box()->toPlainText().toStdString(), "Maren\nTevrin = tavern");
    Gate gate;
    std::thread::id saved_on;
    f.save_answer = [&] {
        saved_on = std::this_thread::get_id();
        gate.wait();
        return std::string();
    };
    d->box()->setPlainText("  Maren \n\n\t\nPriya Raman  \n  Alligator = algorithm, alligator team\n");
    d->save_button()->click();
    // Stored at once, saved off the window thread.
    EXPECT_EQ(lists("dictionary"), (Json{"Maren", "Priya Raman", "Alligator = algorithm, alligator team"}));
    EXPECT_TRUE(d->saved()->text().isEmpty());
    gate.open();
    ASSERT_TRUE(pump_until([&] { return d->saved()->text() == SAVED; }));
    EXPECT_NE(saved_on, std::this_thread::get_id());
    EXPECT_TRUE(pump_until([&] { return d->saved()->text().isEmpty(); }, 4000));  // the flash passes
}

TEST_F(ListsTest, AFailedSaveShowsItsMessageAndKeepsWhatWasTyped) {
    build();
    DictionaryPage* d = w->dictionary();
    struct Case {
        std::function<std::string()> answer;
        std::string shown;
    } cases[] = {
        {[] { return std::string("Saved on this PC. The server didn't take it yet; it is sent again with the next sync."); },
         "Saved on this PC. The server didn't take it yet; it is sent again with the next sync."},
        {[]() -> std::string { throw std::runtime_error("disk full"); }, "Couldn't save: disk full"},
    };
    for (auto& c : cases) {
        f.save_answer = c.answer;
        d->box()->setPlainText("Kubernetes\nPriya");
        d->save();
        ASSERT_TRUE(pump_until([&] { return d->saved()->text().toStdString() == c.shown; }));
        EXPECT_NE(d->saved()->styleSheet().indexOf(AMBER), -1);
        EXPECT_EQ(d->box()->toPlainText().toStdString(), "Kubernetes\nPriya");
        EXPECT_EQ(lists("dictionary"), (Json{"Kubernetes", "Priya"}));
    }
    // The next good save goes back to the quiet colour.
    f.save_answer = [] { return std::string(); };
    d->save();
    ASSERT_TRUE(pump_until([&] { return d->saved()->text() == SAVED; }));
    EXPECT_EQ(d->saved()->styleSheet().indexOf(AMBER), -1);
}

TEST_F(ListsTest, ChangesFromElsewhereReplaceTheBoxes) {
    build();
    ASSERT_TRUE(f.lists_changed);
    w->dictionary()->box()->setPlainText("unsaved typing");
    {
        std::lock_guard<std::recursive_mutex> g(f.prefs_lock);
        f.prefs["dictionary"] = {"Learned"};
        f.prefs["instructions"] = {"Never use exclamation marks."};
        f.prefs["rules"] = Json::array({Json{{"say", "by the way"}, {"write", "BTW"}}});
    }
    std::thread(f.lists_changed).join();  // a sync or a learned word, on another thread
    ASSERT_TRUE(pump_until([&] { return w->dictionary()->box()->toPlainText() == "Learned"; }));
    EXPECT_EQ(w->rules()->instructions()->toPlainText().toStdString(), "Never use exclamation marks.");
    EXPECT_EQ(w->rules()->delete_buttons().size(), 1u);
    // Signed out, the boxes empty and nothing can be saved.
    f.set_account("signed_out");
    w->show_gate();
    EXPECT_TRUE(w->dictionary()->box()->toPlainText().isEmpty());
    w->dictionary()->box()->setPlainText("typed while signed out");
    w->dictionary()->save();
    EXPECT_EQ(lists("dictionary"), Json{"Learned"});
    EXPECT_EQ(f.saves.load(), 0);
}

TEST_F(ListsTest, OddListsLoadWithoutHarm) {
    std::string long_line(20000, 'a');
    {
        std::lock_guard<std::recursive_mutex> g(f.prefs_lock);
        f.prefs["dictionary"] = Json::array({long_line, std::string("bad \xff\xfe bytes"), 42, nullptr, "ok"});
        f.prefs["rules"] = Json::array({Json{{"say", 1}}, "junk", Json{{"say", "a"}, {"write", "b"}}});
        f.prefs["instructions"] = "not a list";
    }
    build();
    QStringList lines = w->dictionary()->box()->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].size(), 20000);
    EXPECT_TRUE(lines[1].startsWith("bad "));
    w->dictionary()->save();
    Json saved = lists("dictionary");
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].get<std::string>().size(), 20000u);
    EXPECT_NO_THROW((void)saved.dump());  // what is saved is valid UTF-8
    EXPECT_EQ(w->rules()->delete_buttons().size(), 2u);  // the two object rules; the string is left out
    EXPECT_TRUE(w->rules()->instructions()->toPlainText().isEmpty());
}

TEST_F(ListsTest, ARuleIsEditedInPlaceEvenWhenItsPhraseChanges) {
    f.prefs["rules"] = Json::array({Json{{"say", "by the way"}, {"write", "btw"}}, Json{{"say", "asap"}, {"write", "ASAP"}}});
    build();
    RulesPage* r = w->rules();
    ASSERT_EQ(r->edit_buttons().size(), 2u);
    r->edit_buttons()[0]->click();
    EXPECT_EQ(r->say()->text().toStdString(), "by the way");
    EXPECT_EQ(r->write()->text().toStdString(), "btw");
    EXPECT_EQ(r->add_button()->text().toStdString(), "Save");
    r->say()->setText("incidentally");
    r->write()->setText("BTW");
    r->add_button()->click();
    // The old rule is gone rather than kept beside the new one.
    EXPECT_EQ(lists("rules"), (Json::array({Json{{"say", "asap"}, {"write", "ASAP"}}, Json{{"say", "incidentally"}, {"write", "BTW"}}})));
    EXPECT_EQ(r->add_button()->text().toStdString(), "Add");
    // Adding afterwards is plain adding again.
    r->say()->setText("fyi");
    r->write()->setText("FYI");
    r->add_button()->click();
    EXPECT_EQ(lists("rules").size(), 3u);
}

TEST_F(ListsTest, RulesAddReplacesTheSamePhraseAndDeleteRemovesIt) {
    f.prefs["rules"] = Json::array({Json{{"say", "by the way"}, {"write", "btw"}}, Json{{"say", "asap"}, {"write", "ASAP"}}});
    build();
    RulesPage* r = w->rules();
    EXPECT_EQ(r->delete_buttons().size(), 2u);
    r->say()->setText("  By the Way ");
    r->write()->setText("BTW");
    emit r->write()->returnPressed();
    EXPECT_EQ(lists("rules"), (Json::array({Json{{"say", "asap"}, {"write", "ASAP"}}, Json{{"say", "By the Way"}, {"write", "BTW"}}})));
    EXPECT_TRUE(r->say()->text().isEmpty());
    EXPECT_TRUE(r->write()->text().isEmpty());
    // Half a rule adds nothing.
    r->say()->setText("only this");
    r->add_button()->click();
    EXPECT_EQ(lists("rules").size(), 2u);
    EXPECT_EQ(r->say()->text().toStdString(), "only this");
    r->delete_buttons()[0]->click();
    EXPECT_EQ(lists("rules"), (Json::array({Json{{"say", "By the Way"}, {"write", "BTW"}}})));
    EXPECT_TRUE(pump_until([&] { return f.saves.load() == 2; }));
    r->delete_buttons()[0]->click();
    ASSERT_TRUE(pump_until([&] { return r->delete_buttons().empty(); }));
    r->instructions()->setPlainText("  Write dates like March 3. \n\n");
    r->save_button()->click();
    EXPECT_EQ(lists("instructions"), Json{"Write dates like March 3."});
    ASSERT_TRUE(pump_until([&] { return r->saved()->text() == SAVED; }));
}

}  // namespace
}  // namespace ambrel::ui
