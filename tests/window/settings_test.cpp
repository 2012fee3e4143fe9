#include <gtest/gtest.h>

#include "pages_fixture.h"
#include <QTimer>

#include "window/dialogs.h"
#include "window/server_address.h"

namespace ambrel::ui {
namespace {

using test_pages::Gate;
using test_pages::PagesFixture;
using test_pages::pump_until;

class SettingsTest : public ::testing::Test {
  protected:
    PagesFixture f;
    std::unique_ptr<Ui> w;
    std::vector<std::string> asked;  // the names offered when changing
    std::string typed;
    void build() {
        App a = f.app();
        a.now_ms = [] { return 10000000000LL; };
        a.health = [] {
            return std::map<std::string, HealthEntry>{{"mic", {true, "Built-in Audio Analog Stereo", 10000000000.0 / 1000 - 59}},
                                                      {"server", {false, "timed out", 10000000000.0 / 1000 - 3700}}};
        };
        a.last_error = [] { return std::string("server: timed out"); };
        w = std::make_unique<Ui>(f.make_root(), a, [this](const std::string&, const std::string&, const std::string& v) {
            asked.push_back(v);
            return typed;
        });
    }
    SettingsPage* page() { return w->settings(); }
};

TEST(SettingsText, HealthLines) {
    HealthEntry good{true, "Built-in Audio", 1000};
    HealthEntry bad{false, std::string(90, 'd'), 1000};
    struct Case {
        const HealthEntry* e;
        double now;
        std::string want;
    } cases[] = {
        {&good, 1059, "ok \u00b7 Built-in Audio \u00b7 just now"},
        {&good, 1060, "ok \u00b7 Built-in Audio \u00b7 1 min ago"},
        {&good, 1000 + 3599, "ok \u00b7 Built-in Audio \u00b7 59 min ago"},
        {&bad, 1000 + 3700, "problem \u00b7 " + std::string(70, 'd') + " \u00b7 1 h ago"},
        {nullptr, 0, "not used yet"},
    };
    for (auto& c : cases) EXPECT_EQ(health_line(c.e, "not used yet", c.now), c.want);
}

TEST(SettingsText, ServerAddresses) {
    struct Case {
        std::string typed, address;
        bool ok;
    } cases[] = {
        {"  https://Ambrel.Example.com/ ", "https://ambrel.example.com", true},
        {"https://ambrel.example.com:8443/api//", "https://ambrel.example.com:8443/api", true},
        {"http://127.0.0.1:8765", "http://127.0.0.1:8765", true},
        {"http://localhost:8080/", "http://localhost:8080", true},
        {"http://[::1]:9000", "http://[::1]:9000", true},
        {"", "", true},  // back to the built-in server
        {"http://ambrel.example.com", "", false},
        {"http://127.0.0.1.evil.example", "", false},
        {"ambrel.example.com", "", false},
        {"ftp://ambrel.example.com", "", false},
        {"https://user:secret@ambrel.example.com", "", false},
        {"https://ambrel.example.com/?next=x", "", false},
        {"https://ambrel example.com", "", false},
        {"https://ambrel.example.com:99999", "", false},
        {"https://", "", false},
    };
    for (auto& c : cases) {
        ServerCheck s = check_server_address(c.typed);
        EXPECT_EQ(s.problem.empty(), c.ok) << c.typed;
        EXPECT_EQ(s.address, c.address) << c.typed;
    }
    EXPECT_EQ(web_page("", [] { return std::string("https://a.example/"); }, "/forgot"), "https://a.example/forgot");
    EXPECT_EQ(web_page("https://fixed/x", {}, "/forgot"), "https://fixed/x");
}

// Diagnostics follows the program while it is open: a dictation's outcome, a download's progress.
TEST(SettingsLive, DiagnosticsAndHomeFollowWhileOpen) {
    PagesFixture f;
    std::map<std::string, HealthEntry> board;
    ModelState model{ModelState::Phase::downloading, "small.en", 10, ""};
    App a = f.app();
    a.now_ms = [] { return 10000000000LL; };
    a.health = [&board] { return board; };
    a.model_state = [&model] { return model; };
    Ui w(f.make_root(), a);
    w.show_window("Settings");
    ASSERT_TRUE(pump_until([&] { return w.settings()->isVisible(); }));
    EXPECT_EQ(w.settings()->diag_text(1)->text().toStdString(), "not used yet");
    EXPECT_EQ(w.settings()->diag_text(2)->text().toStdString(), "downloading model small.en \u00b7 10 %");
    board["server"] = HealthEntry{true, "transcribed in 0.9 s", 10000000.0 - 5};
    board[OSTREL] = HealthEntry{true, "1.2s via server", 10000000.0 - 5};
    model.percent = 60;
    w.refresh_live();
    EXPECT_EQ(w.settings()->diag_text(1)->text().toStdString(), "ok \u00b7 transcribed in 0.9 s \u00b7 just now");
    EXPECT_EQ(w.settings()->diag_text(3)->text().toStdString(), "ok \u00b7 1.2s via server \u00b7 just now");
    EXPECT_EQ(w.settings()->diag_text(2)->text().toStdString(), "downloading model small.en \u00b7 60 %");
    // Home: the same facts, and the grey dot says why it is grey.
    model = ModelState{ModelState::Phase::failed, "small.en", -1, "the server offers no model small.en"};
    w.show_page("Home");
    HomePage* h = w.home();
    EXPECT_EQ(h->engine_status()[0]->text().toStdString(), "Answered just now");
    EXPECT_EQ(h->engine_status()[2]->text().toStdString(), "No model: the server offers no model small.en");
    EXPECT_NE(h->engine_dots()[2]->styleSheet().indexOf(RED), -1);
    model = ModelState{ModelState::Phase::downloading, "small.en", 5, ""};
    w.refresh_live();
    EXPECT_EQ(h->engine_status()[2]->text().toStdString(), "Downloading model small.en \u00b7 5 %");
    EXPECT_NE(h->engine_dots()[2]->styleSheet().indexOf(DIM), -1);
    EXPECT_FALSE(h->engine_dots()[2]->toolTip().isEmpty());
}

TEST_F(SettingsTest, RefreshFillsTheRowsAndDiagnostics) {
    f.settings.set("mic", "USB headset");
    build();
    w->show_page("Settings");
    EXPECT_EQ(page()->signed_in_sub()->text().toStdString(), "Signed in as maren@example.com.");
    EXPECT_EQ(page()->diag_text(0)->text().toStdString(), "ok \u00b7 Built-in Audio Analog Stereo \u00b7 just now");
    EXPECT_NE(page()->diag_dot(0)->styleSheet().indexOf(GREEN), -1);
    EXPECT_EQ(page()->diag_text(1)->text().toStdString(), "problem \u00b7 timed out \u00b7 1 h ago");
    EXPECT_NE(page()->diag_dot(1)->styleSheet().indexOf(RED), -1);
    EXPECT_EQ(page()->diag_text(2)->text().toStdString(), "not looked for yet");
    EXPECT_EQ(page()->last_problem()->text().toStdString(), "Last problem: server: timed out");
    ASSERT_TRUE(pump_until([&] { return page()->mic_menu()->count() == 3; }));
    EXPECT_EQ(page()->mic_menu()->itemText(1).toStdString(), "Built-in Audio Analog Stereo");
    EXPECT_EQ(page()->mic_menu()->currentText().toStdString(), "USB headset");
    emit page()->mic_menu()->activated(0);
    EXPECT_EQ(f.picked, std::vector<std::string>{""});
    ASSERT_TRUE(pump_until([&] { return page()->name_label()->text() == "Maren"; }));
}

TEST_F(SettingsTest, ANameAnswerForAnEarlierGenerationIsDropped) {
    Gate slow;
    f.name_answer = [&] {
        slow.wait();
        return std::optional<std::string>("Old account's name");
    };
    build();
    w->show_page("Settings");
    EXPECT_EQ(page()->name_label()->text().toStdString(), "\u2026");
    f.set_account("signed_out");
    w->show_gate();  // the sign-in screen raises both counters
    slow.open();
    test_pages::pump_for(200);
    EXPECT_TRUE(page()->name_label()->text().isEmpty());
    EXPECT_TRUE(page()->full_name().empty());

    // A name that cannot be read, with none shown: the amber sentence.
    f.name_answer = [] { return std::optional<std::string>(); };
    f.set_account("ready");
    w->apply_account_state();
    w->show_page("Settings");
    ASSERT_TRUE(pump_until([&] { return page()->name_sub()->text().startsWith("Couldn't load"); }));
    EXPECT_NE(page()->name_sub()->styleSheet().indexOf(AMBER), -1);
}

TEST_F(SettingsTest, ChangingTheName) {
    std::string long_name(80, 'W');
    f.name_answer = [&] { return std::optional<std::string>(long_name); };
    build();
    w->show_page("Settings");
    ASSERT_TRUE(pump_until([&] { return !page()->full_name().empty(); }));
    EXPECT_TRUE(page()->name_label()->text().endsWith(QString::fromUtf8("\u2026")));
    typed = "Maren Okafor";
    page()->name_button()->click();
    EXPECT_EQ(asked, std::vector<std::string>{long_name});  // the full name is offered
    ASSERT_TRUE(pump_until([&] { return page()->name_label()->text() == "Maren Okafor"; }));
    EXPECT_TRUE(page()->name_button()->isEnabled());

    // Down: the sentence in amber, the old name stays.
    f.set_answer = [](const std::string&) -> std::pair<std::optional<std::string>, std::optional<std::string>> {
        throw std::runtime_error("no route to host");
    };
    typed = "Someone Else";
    page()->change_name();
    ASSERT_TRUE(pump_until([&] { return page()->name_button()->isEnabled(); }));
    EXPECT_EQ(page()->name_sub()->text().toStdString(), "Couldn't change your name. Try again.");
    EXPECT_EQ(page()->name_label()->text().toStdString(), "Maren Okafor");

    // Answered after a sign-out: the button comes back, nothing else changes.
    Gate slow;
    f.set_answer = [&](const std::string& n) {
        slow.wait();
        return std::pair{std::optional<std::string>(n), std::optional<std::string>()};
    };
    typed = "Too Late";
    page()->change_name();
    EXPECT_EQ(page()->name_button()->text().toStdString(), "Saving\u2026");
    EXPECT_FALSE(page()->name_button()->isEnabled());
    f.set_account("signed_out");
    w->show_gate();
    slow.open();
    ASSERT_TRUE(pump_until([&] { return page()->name_button()->isEnabled(); }));
    EXPECT_EQ(page()->name_button()->text().toStdString(), "Change");
    EXPECT_TRUE(page()->name_label()->text().isEmpty());
    // The same name or a cancelled question asks nothing.
    typed = "";
    page()->change_name();
    EXPECT_TRUE(page()->name_button()->isEnabled());
}

// Every confirmation in the program: Cancel is the default; a destructive action is red, as in the delete dialog.
TEST(Confirmations, OneStyleWithTheActionNamedAndRedWhenDestructive) {
    PagesFixture f;  // the toolkit
    ConfirmDialog del(nullptr, "Delete this meeting?", "It can't be undone.", "Delete meeting", true);
    EXPECT_EQ(del.action_button()->text().toStdString(), "Delete meeting");
    EXPECT_TRUE(del.cancel_button()->isDefault());
    EXPECT_FALSE(del.action_button()->isDefault());
    EXPECT_NE(del.action_button()->styleSheet().indexOf(RED), -1);
    ConfirmDialog plain(nullptr, "Start over?", "Your settings are kept.", "Start over", false);
    EXPECT_EQ(plain.action_button()->styleSheet().indexOf(RED), -1);
    EXPECT_NE(plain.action_button()->styleSheet().indexOf(PRIMARY), -1);
    QTimer::singleShot(0, &del, [&del] { del.action_button()->click(); });
    EXPECT_EQ(del.exec(), QDialog::Accepted);
    QTimer::singleShot(0, &plain, [&plain] { plain.cancel_button()->click(); });
    EXPECT_EQ(plain.exec(), QDialog::Rejected);
}

TEST_F(SettingsTest, TheDeleteDialog) {
    f.delete_answer = [](const std::string& pw) { return pw == "right" ? std::string() : std::string("Wrong password."); };
    build();
    w->show_page("Settings");
    page()->delete_button()->click();
    DeleteDialog* d = page()->delete_dialog();
    ASSERT_TRUE(d);
    page()->delete_button()->click();
    EXPECT_EQ(page()->delete_dialog(), d);  // one at a time
    d->delete_button()->click();
    EXPECT_EQ(d->message()->text().toStdString(), "Enter your password.");
    EXPECT_TRUE(f.delete_passwords.empty());

    d->password()->setText("wrong");
    emit d->password()->returnPressed();
    EXPECT_EQ(d->message()->text().toStdString(), "Deleting\u2026");
    EXPECT_FALSE(d->cancel_button()->isEnabled());
    d->confirm();  // a second click while the first runs
    ASSERT_TRUE(pump_until([&] { return d->delete_button()->isEnabled(); }));
    EXPECT_EQ(d->message()->text().toStdString(), "Wrong password.");
    EXPECT_TRUE(d->password()->text().isEmpty());
    EXPECT_FALSE(w->gate_showing());
    EXPECT_EQ(f.delete_passwords, std::vector<std::string>{"wrong"});

    // Deleted: the server signs the account out; the dialog goes and the sign-in screen comes.
    f.delete_answer = [&](const std::string&) {
        f.set_account("signed_out");
        return std::string();
    };
    d->password()->setText("right");
    d->confirm();
    ASSERT_TRUE(pump_until([&] { return w->gate_showing(); }));
    EXPECT_TRUE(pump_until([&] { return page()->delete_dialog() == nullptr; }));
}

TEST_F(SettingsTest, SignOutAndItsFailure) {
    build();
    w->show_page("Settings");
    f.sign_out_answer = [] { throw std::runtime_error("vault locked"); };
    page()->sign_out_button()->click();
    EXPECT_EQ(page()->signed_in_sub()->text().toStdString(), "Signing out\u2026");
    EXPECT_FALSE(page()->sign_out_button()->isEnabled());
    ASSERT_TRUE(pump_until([&] { return page()->sign_out_button()->isEnabled(); }));
    EXPECT_EQ(page()->signed_in_sub()->text().toStdString(), "Couldn't sign out: vault locked");
    EXPECT_FALSE(w->gate_showing());
    f.sign_out_answer = [&] { f.set_account("signed_out"); };
    page()->sign_out_button()->click();
    ASSERT_TRUE(pump_until([&] { return w->gate_showing(); }));
}

TEST_F(SettingsTest, HotkeyCaptureAndSwitches) {
    build();
    w->show_page("Settings");
    page()->hotkey_button()->click();
    EXPECT_EQ(page()->hotkey_label()->text().toStdString(), "Press the keys you want\u2026");
    ASSERT_TRUE(f.capture_done);
    std::thread([&] { f.capture_done(std::vector<std::string>{}); }).join();
    ASSERT_TRUE(pump_until([&] { return page()->hotkey_button()->isEnabled(); }));
    EXPECT_EQ(page()->hotkey_sub()->text().toStdString(), NOTHING_PRESSED);
    EXPECT_EQ(f.hotkey_changes, 0);
    page()->hotkey_button()->click();
    f.hotkey = "Ctrl + Alt";
    std::thread([&] { f.capture_done(std::vector<std::string>{"ctrl", "alt"}); }).join();
    ASSERT_TRUE(pump_until([&] { return page()->hotkey_button()->isEnabled(); }));
    EXPECT_EQ(f.hotkey_changes, 1);
    EXPECT_EQ(page()->hotkey_label()->text().toStdString(), "Ctrl + Alt");
    EXPECT_EQ(w->foot_hint()->text().toStdString(), "Hold Ctrl + Alt to talk");

    page()->learn()->click();
    EXPECT_FALSE(f.settings.get_bool("learn_words", true));
    page()->ai()->click();
    EXPECT_FALSE(f.settings.get_bool("ai", true));
}

TEST_F(SettingsTest, WithoutATrayTheWindowOffersQuit) {
    PagesFixture g;
    App a = g.app();
    a.has_tray = [] { return false; };
    Ui none(g.make_root(), a);
    ASSERT_TRUE(none.foot_quit());
    none.foot_quit()->click();
    ASSERT_TRUE(none.sign_in_screen()->quit_button());
    none.sign_in_screen()->quit_button()->click();
    EXPECT_EQ(g.quits, 2);
    build();  // a tray: neither
    EXPECT_EQ(w->foot_quit(), nullptr);
    EXPECT_EQ(w->sign_in_screen()->quit_button(), nullptr);
}

}  // namespace
}  // namespace ambrel::ui
