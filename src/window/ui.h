// The main window: the sign-in screen, or the sidebar with its pages. Built once into the root window.
#pragma once

#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "window/app.h"
#include "window/engine_status.h"
#include "window/history.h"
#include "window/home.h"
#include "window/lists_pages.h"
#include "window/settings_page.h"
#include "window/signin.h"

namespace ambrel::ui {

inline const std::vector<std::string>& PAGES() {
    static const std::vector<std::string> p{"Home", "Meetings", "History", "Dictionary", "Rules", "Settings"};
    return p;
}

// What a page built elsewhere is told.
struct PageHooks {
    std::function<void()> on_show;       // the page became the one showing
    std::function<void()> reload_prefs;  // the lists changed
    std::function<void()> on_gate;       // the sign-in screen came up (forget account data)
};

// The application's top-level window: "Ambrel", 980 x 740, at least 860 x 640, hidden; closing only hides it.
QWidget* make_root_window();

class Ui {
  public:
    // Throws std::invalid_argument naming the missing members when a required one is absent.
    // `ask` answers the Settings page's one-line questions (a dialog when empty).
    Ui(QWidget* root, App app, AskText ask = {});
    ~Ui();
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    // Any thread: brings the window up on a page (or the sign-in screen with the focus in the e-mail box).
    void show_window(const std::string& page = "Home");
    void apply_account_state();
    void show_gate();
    void show_ready();
    void show_page(const std::string& name);
    void refresh_home();
    void refresh_synced();
    void reload_prefs();
    void reload_from_settings() { reload_prefs(); }
    void refresh_settings();

    // Puts a page that another part builds in place of its placeholder.
    void set_page(const std::string& name, QWidget* page, PageHooks hooks = {});

    const std::string& page() const { return page_; }
    bool gate_showing() const;
    SignInScreen* sign_in_screen() const { return signin_; }
    HomePage* home() const { return home_; }
    HistoryPage* history() const { return history_; }
    DictionaryPage* dictionary() const { return dictionary_; }
    RulesPage* rules() const { return rules_; }
    SettingsPage* settings() const { return settings_; }
    // Shown at the sidebar's foot when the desktop has no tray.
    QPushButton* foot_quit() const { return foot_quit_; }
    QPushButton* sidebar_button(const std::string& name) const;
    QLabel* foot_status() const { return foot_text_; }
    QLabel* foot_hint() const { return foot_hint_; }
    // Runs `fn` on the window thread (through the record's ui_call when it has one).
    void on_window_thread(std::function<void()> fn);

    // The open page's status lines again; a timer calls it every LIVE_REFRESH_MS.
    void refresh_live();
    static constexpr int LIVE_REFRESH_MS = 2000;

  private:
    std::array<EngineLine, 3> engine_lines() const;
    void build_sidebar(QWidget* side);
    QWidget* placeholder(const std::string& name);
    void copy_last();
    void style_button(const std::string& name, bool selected);
    bool has_tray() const;

    QWidget* root_;
    App app_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // gone with the window: late answers drop
    Post post_;
    std::string page_ = "Home";
    QStackedWidget* stack_ = nullptr;  // the sign-in screen or the shell
    QWidget* shell_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    SignInScreen* signin_ = nullptr;
    HomePage* home_ = nullptr;
    HistoryPage* history_ = nullptr;
    DictionaryPage* dictionary_ = nullptr;
    RulesPage* rules_ = nullptr;
    SettingsPage* settings_ = nullptr;
    QPushButton* foot_quit_ = nullptr;
    std::map<std::string, QWidget*> page_widgets_;
    std::set<QWidget*> placeholders_;
    std::map<std::string, PageHooks> hooks_;
    std::map<std::string, QPushButton*> buttons_;
    std::map<std::string, std::pair<QIcon, QIcon>> button_icons_;  // (muted, selected) per page
    QLabel* foot_dot_ = nullptr;
    QLabel* foot_text_ = nullptr;
    QLabel* foot_hint_ = nullptr;
};

}  // namespace ambrel::ui
