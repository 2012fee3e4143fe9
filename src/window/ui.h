// The main window: the sign-in screen, or the sidebar with its pages. Built once into the root window.
#pragma once

#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "window/app.h"
#include "window/home.h"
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
    Ui(QWidget* root, App app);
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
    QPushButton* sidebar_button(const std::string& name) const;
    QLabel* foot_status() const { return foot_text_; }
    QLabel* foot_hint() const { return foot_hint_; }
    // Runs `fn` on the window thread (through the record's ui_call when it has one).
    void on_window_thread(std::function<void()> fn);

  private:
    void build_sidebar(QWidget* side);
    QWidget* placeholder(const std::string& name);
    void copy_last();
    void style_button(const std::string& name, bool selected);

    QWidget* root_;
    App app_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::string page_ = "Home";
    QStackedWidget* stack_ = nullptr;  // the sign-in screen or the shell
    QWidget* shell_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    SignInScreen* signin_ = nullptr;
    HomePage* home_ = nullptr;
    std::map<std::string, QWidget*> page_widgets_;
    std::map<std::string, PageHooks> hooks_;
    std::map<std::string, QPushButton*> buttons_;
    std::map<std::string, std::pair<QIcon, QIcon>> button_icons_;  // (muted, selected) per page
    QLabel* foot_dot_ = nullptr;
    QLabel* foot_text_ = nullptr;
    QLabel* foot_hint_ = nullptr;
};

}  // namespace ambrel::ui
