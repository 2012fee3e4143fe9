// Screenshots of the bar in each state, its menu, the sign-in screen and every page of the window, saved as PNG files.
// Usage: ambrel-shots FOLDER [HOLD_SECONDS]
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "bar/bar.h"
#include "core/settings.h"
#include "window/history.h"
#include "window/history_list.h"
#include "window/icons.h"
#include "window/server_address.h"
#include "window/style.h"
#include "window/meetings_page.h"
#include "window/ui.h"
#include "window/locale_clock.h"

using namespace ambrel;

namespace {

QString out_dir;

void save(const QImage& img, const char* name) {
    QString path = out_dir + "/" + name;
    if (!img.save(path))
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// The bar's picture over a backdrop, twice as large so the details show.
QImage on_backdrop(const QImage& pic, const QColor& back) {
    QImage out(pic.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(back);
    QPainter p(&out);
    p.drawImage(0, 0, pic);
    p.end();
    return out.scaled(pic.size() * 2, Qt::KeepAspectRatio, Qt::FastTransformation);
}

void settle(int ms = 50) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Json sample_item(long long created, const std::string& text, int words) {
    return Json{{"cid", std::to_string(created)}, {"created", created}, {"words", words}, {"text", text}};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ambrel::ui::adopt_system_clock_style();  // as the program does
    if (argc < 2) {
        std::fprintf(stderr, "usage: ambrel-shots FOLDER\n");
        return 2;
    }
    out_dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out_dir);
    auto tmp = std::filesystem::temp_directory_path() / ("ambrel-shots-" + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp);
    Settings settings(tmp / "settings.json");
    settings.load();

    // The bar, stepped by hand through every look.
    std::string state = "idle", notice;
    bool hands_free = false;
    double level = 0;
    BarPoint cursor{640, 300};
    BarDeps d;
    d.dictation.shown = [&] { return std::pair{state, notice}; };
    d.dictation.hands_free = [&] { return hands_free; };
    d.level = [&] { return level; };
    d.settings = &settings;
    d.desktop.cursor = [&] { return cursor; };
    d.callbacks.list_mics = [] {
        return std::vector<std::pair<int, std::string>>{{1, "Built-in Microphone"}, {2, "USB Headset"}};
    };
    d.start_timers = false;
    auto owned = std::make_unique<Bar>(std::move(d));
    Bar& bar = *owned;
    bar.show();
    settle();
    auto shoot = [&](const char* name, int steps = FADE_FRAMES) {
        bar.refresh();
        for (int i = 0; i < steps; ++i) bar.step();
        save(on_backdrop(bar.picture(), QColor("#3a3f4b")), (std::string("bar-") + name + ".png").c_str());
        save(on_backdrop(bar.picture(), QColor("#e8eaed")),
             (std::string("bar-") + name + "-light.png").c_str());
    };
    shoot("idle");
    Spot p = bar.pos();
    cursor = {double(p.x + 20), double(p.y + 64)};
    shoot("hover");
    cursor = {double(p.x + 36), double(p.y + 40)};
    shoot("hover-mic");
    cursor = {10, 10};
    state = "loading";
    shoot("loading");
    state = "listening";
    double wave[] = {0.004, 0.01, 0.02, 0.035, 0.03, 0.015, 0.025, 0.04};
    for (int i = 0; i < 60; ++i) {
        level = wave[i % 8];
        bar.step();
    }
    shoot("listening", 0);
    hands_free = true;
    shoot("listening-locked", 0);
    hands_free = false;
    state = "working";
    shoot("working");
    state = "done";
    shoot("done");
    state = "warn";
    notice = "Microphone was unplugged";  // as long as a notice shows
    shoot("warn");
    notice = "No mic";
    shoot("warn-short");
    state = "idle";
    shoot("idle-again");
    bar.open_menu_at(BarPoint{double(p.x + 30), double(p.y + 60)});
    settle(100);
    if (bar.menu()) {
        save(bar.menu()->grab().toImage(), "bar-menu.png");
        bar.menu()->close();
    }

    // Icons and the logo.
    {
        QImage sheet(11 * 44 + 8, 100, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(QColor(ui::BG_SIDE));
        QPainter ps(&sheet);
        int x = 8;
        for (const char* k : {"home", "history", "book", "rules", "users", "settings", "mic", "copy",
                              "search", "x", "folder"}) {
            ps.drawImage(x, 8, ui::icon_image(k, ui::MUTED, 18));
            ps.drawImage(x, 40, ui::icon_image(k, ui::TEXT, 36));
            x += 44;
        }
        ps.end();
        save(sheet, "icons.png");
        save(ui::logo_image("#7c5cff", 256), "logo-256.png");
        ui::write_ico(tmp / "icon.ico", "#7c5cff");
    }

    // The window: signed out first, then signed in on every page, with a populated account.
    std::string account = "signed_out";
    long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::vector<Json> history{
        sample_item(now - 60000,
                    "Thanks for the notes. Let's meet on Thursday at ten and go through the budget.", 2300),
        sample_item(now - 3600000, "Send the draft to Priya before lunch.", 7),
        sample_item(now - 2 * 3600000,
                    "The quarterly review moves to the second week of April, so the team has time to finish the "
                    "migration and write up what we learned from the outage in February.",
                    33),
        sample_item(now - 26 * 3600000LL, "Remind me to call the dentist about Tuesday.", 8),
        sample_item(now - 27 * 3600000LL, "Kubernetes upgrade is done on staging; production tonight.", 8),
        sample_item(now - 3 * 86400000LL, "An older one.", 3),
        sample_item(now - 3 * 86400000LL - 600000, "Buy oat milk, coffee beans and two lemons.", 8),
    };
    history[1]["device"] = "android";
    for (int i = 0; i < 50; ++i)
        history.push_back(sample_item(now - (5 + i) * 86400000LL, "Notes from the stand-up, day " + std::to_string(i), 6));
    Json prefs = {{"dictionary", {"Maren Okafor", "Priya Raman", "Tevrin = Tevron, Tev Rin", "Kubernetes",
                                  "OKR = okay are, o k r"}},
                  {"rules", Json::array({Json{{"say", "by the way"}, {"write", "BTW"}},
                                         Json{{"say", "my email"}, {"write", "maren@example.com"}},
                                         Json{{"say", "smiley face"}, {"write", ":)"}}})},
                  {"instructions", {"Never use exclamation marks.", "Write dates like March 3.",
                                    "Sign off emails with \u201cBest, Maren\u201d."}}};
    std::recursive_mutex prefs_lock;
    App a;
    a.VERSION = "1.0.28";
    a.settings = &settings;
    a.save_settings = [] {};
    a.hotkey_name = [] { return std::string("Ctrl + Win"); };
    a.get_state = [] { return std::string("idle"); };
    a.account_state = [&] { return account; };
    a.account_email = [] { return std::string("maren@example.com"); };
    a.sign_in = [](const std::string&, const std::string&) {
        return std::string("Wrong email or password.");
    };
    a.read_history = [&](std::optional<std::size_t> n) {
        if (n && *n < history.size()) return std::vector<Json>(history.begin(), history.begin() + long(*n));
        return history;
    };
    a.history_version = [] { return 1L; };
    a.delete_history = [](const std::string&) { return true; };
    a.prefs = &prefs;
    a.prefs_lock = &prefs_lock;
    a.save_prefs = [] { return std::string(); };
    a.my_name = [] { return std::optional<std::string>("Maren Okafor"); };
    a.set_my_name = [](const std::string& n) {
        return std::pair{std::optional<std::string>(n), std::optional<std::string>()};
    };
    a.delete_account = [](const std::string&) { return std::string("Wrong password."); };
    a.sign_out = [] {};
    a.list_mics = [] {
        return std::vector<std::pair<int, std::string>>{{1, "Built-in Audio Analog Stereo"}, {2, "USB headset"}};
    };
    a.MODEL_CHOICES = {{"Fast", "base.en"}, {"Accurate", "small.en"}};
    a.startup_enabled = [] { return true; };
    a.capture_hotkey = [](std::function<void(std::optional<std::vector<std::string>>)>, double) {};
    a.last_error = [] { return std::string("server: the server could not be reached (timed out after 8 s)"); };
    double secs = double(now) / 1000;
    a.health = [secs] {
        std::map<std::string, HealthEntry> m;
        m["server"] = HealthEntry{true, "transcribed in 0.9 s", secs - 30};
        m["mic"] = HealthEntry{true, "Built-in Audio Analog Stereo", secs - 400};
        m["ostrel"] = HealthEntry{false, "server_error: 502", secs - 4000};
        return m;
    };
    ModelState model{ModelState::Phase::downloading, "small.en", 42, ""};
    a.model_state = [&model] { return model; };
    a.server_url = [] { return std::string("https://api.ambrel.app"); };
    a.set_server = [](const std::string&) { return std::string(); };
    bool tray = true;
    a.has_tray = [&tray] { return tray; };
    a.quit = [] {};
    QWidget* root = ui::make_root_window();
    auto window = std::make_unique<ui::Ui>(root, a);
    root->show();
    settle(300);
    save(root->grab().toImage(), "window-signin.png");
    window->sign_in_screen()->email()->setText("me@example.com");
    window->sign_in_screen()->password()->setText("secret");
    window->sign_in_screen()->submit();
    settle(300);
    save(root->grab().toImage(), "window-signin-failed.png");
    if (auto* panel = window->sign_in_screen()->server_panel()) {
        panel->toggle();
        panel->field()->setText("http://ambrel.example.com");
        panel->save();
        settle(100);
        save(root->grab().toImage(), "window-signin-server.png");
        panel->toggle();
    }
    account = "ready";
    window->apply_account_state();
    settle(300);
    save(root->grab().toImage(), "window-home.png");
    // No offline model (the server offers none), on a fresh account: what is true, and no Copy.
    model = ModelState{ModelState::Phase::failed, "small.en", -1, "the server offers no model small.en"};
    {
        std::vector<Json> kept;
        kept.swap(history);
        window->refresh_home();
        settle(200);
        save(root->grab().toImage(), "window-home-fresh.png");
        history.swap(kept);
    }
    model = ModelState{ModelState::Phase::loaded, "small.en", -1, ""};
    auto page = [&](const char* name, const char* file) {
        window->show_page(name);
        settle(300);
        save(root->grab().toImage(), file);
    };
    page("History", "window-history.png");
    {
        // The pointer on a row: its button for Copy and Delete.
        ui::HistoryList* list = window->history()->list();
        QPoint at;
        for (std::size_t i = 0; i < list->lines().size(); ++i)
            if (list->lines()[i].kind == ui::HistoryLine::Kind::row) {
                at = list->line_rect(int(i)).center();
                break;
            }
        QMouseEvent move(QEvent::MouseMove, at, list->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &move);
        settle(100);
        save(root->grab().toImage(), "window-history-hover.png");
    }
    window->history()->search()->setText("the");
    settle(400);
    save(root->grab().toImage(), "window-history-search.png");
    window->history()->search()->setText("");
    settle(400);
    page("Dictionary", "window-dictionary.png");
    page("Rules", "window-rules.png");
    page("Settings", "window-settings.png");
    if (auto* scroll = window->settings()->findChild<QScrollArea*>()) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        settle(100);
        save(root->grab().toImage(), "window-settings-bottom.png");
        scroll->verticalScrollBar()->setValue(120);
        settle(100);
        save(root->grab().toImage(), "window-settings-scrolled.png");
    }
    window->settings()->open_delete_dialog();
    settle(300);
    if (auto* dlg = window->settings()->delete_dialog()) {
        dlg->password()->setText("guess");
        dlg->confirm();
        settle(300);
        save(dlg->grab().toImage(), "window-delete-dialog.png");
        dlg->close();
    }
    ui::MeetingsPageDeps md;
    md.recent = [](int) {
        return std::vector<Json>{
            Json{{"id", "a"}, {"title", ""}, {"app", "Teams"}, {"started", "2026-12-21 09:05:00"}, {"secs", 1840},
                 {"ended", false}},
            Json{{"id", "b"}, {"title", "Budget review with finance"}, {"app", "Zoom"},
                 {"started", "2026-12-20 14:20:00"}, {"secs", 2700}, {"ended", true}},
            Json{{"id", "c"}, {"title", "Weekly sync"}, {"app", "Google Meet"}, {"started", "2026-12-15 10:00:00"},
                 {"secs", 3900}, {"ended", true}}};
    };
    auto* meetings_page = new ui::MeetingsPage(md);
    window->set_page("Meetings", meetings_page, {[meetings_page] { meetings_page->refresh(); }, nullptr, nullptr});
    page("Meetings", "window-meetings.png");
    // A desktop without a tray: the sidebar offers Quit.
    window.reset();
    tray = false;
    root->hide();
    delete root;
    root = ui::make_root_window();
    window = std::make_unique<ui::Ui>(root, a);
    root->show();
    window->show_page("Home");
    settle(300);
    save(root->grab().toImage(), "window-no-tray.png");
    window.reset();
    delete root;
    std::filesystem::remove_all(tmp);
    // With a hold time, stay on screen so the whole desktop can be shot: the bar over the window.
    if (argc >= 3) {
        state = "listening";
        cursor = {10, 10};
        owned.reset();  // gone from the screen, not just hidden
        // On the live desktop, drawn as it is without a compositor when the script says there is none.
        const char* comp = std::getenv("AMBREL_COMPOSITING");
        BarDeps live;
        live.dictation.shown = [&] { return std::pair{state, notice}; };
        live.level = [&] { return level; };
        live.settings = &settings;
        live.desktop.cursor = [&] { return cursor; };
        live.desktop.compositing = [comp] { return !(comp && std::string(comp) == "0"); };
        live.start_timers = false;
        Bar desk(std::move(live));
        desk.show_now();
        for (int i = 0; i < 60; ++i) {
            level = wave[i % 8];
            desk.step();
        }
        desk.raise();
        settle(200);
        std::fclose(std::fopen((out_dir + "/.ready").toLocal8Bit().constData(), "w"));
        settle(int(std::atof(argv[2]) * 1000));
    }
    return 0;
}
