#include "window/ui.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>
#include <stdexcept>

#include "core/log.h"
#include "core/settings.h"
#include "window/icons.h"
#include "window/style.h"

namespace ambrel::ui {

namespace {

constexpr int SIDEBAR_W = 222;

std::map<std::string, std::string> page_icons() {
    return {{"Home", "home"},       {"Meetings", "users"}, {"History", "history"},
            {"Dictionary", "book"}, {"Rules", "rules"},    {"Settings", "settings"}};
}

class HideOnClose : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Close) {
            e->ignore();
            static_cast<QWidget*>(o)->hide();
            return true;
        }
        return false;
    }
};

void check_required(const App& a) {
    std::string missing;
    auto need = [&](bool ok, const char* name) {
        if (!ok) missing += missing.empty() ? name : std::string(", ") + name;
    };
    need(a.settings != nullptr, "settings");
    need(bool(a.save_settings), "save_settings");
    need(bool(a.hotkey_name), "hotkey_name");
    need(bool(a.get_state), "get_state");
    need(bool(a.account_state), "account_state");
    need(bool(a.sign_in), "sign_in");
    need(bool(a.read_history), "read_history");
    if (!missing.empty()) throw std::invalid_argument("the window's record lacks: " + missing);
}

}  // namespace

QWidget* make_root_window() {
    auto* root = new QWidget();
    root->setWindowTitle("Ambrel");
    root->resize(980, 740);
    root->setMinimumSize(860, 640);
    root->installEventFilter(new HideOnClose(root));
    return root;
}

Ui::Ui(QWidget* root, App app, AskText ask) : root_(root), app_(std::move(app)) {
    check_required(app_);
    if (app_.APP_NAME.empty()) app_.APP_NAME = "Ambrel";
    if (!app_.open_url)
        app_.open_url = [](const std::string& url) { QDesktopServices::openUrl(QUrl(qs(url))); };
    if (!app_.copy_text)
        app_.copy_text = [](const std::string& text) {
            QClipboard* c = QApplication::clipboard();
            if (!c) throw std::runtime_error("no clipboard");
            c->setText(qs(text));
        };
    if (!app_.open_path)
        app_.open_path = [](const std::filesystem::path& p) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(p.string())));
        };
    if (!app_.now_ms)
        app_.now_ms = [] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        };

    root_->setObjectName("root");
    root_->setAttribute(Qt::WA_StyledBackground);
    root_->setStyleSheet(QString("QWidget#root { background: %1; }").arg(BG_MAIN));
    auto* outer = new QVBoxLayout(root_);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(root_);
    outer->addWidget(stack_);

    // The shell: the sidebar and its edge, then the page area taking all extra room.
    shell_ = new QWidget();
    auto* grid = new QGridLayout(shell_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    auto* side = new QWidget(shell_);
    side->setObjectName("side");
    side->setAttribute(Qt::WA_StyledBackground);
    side->setStyleSheet(QString("QWidget#side { background: %1; }").arg(BG_SIDE));
    side->setFixedWidth(SIDEBAR_W);
    auto* edge = new QFrame(shell_);
    edge->setFixedWidth(1);
    edge->setStyleSheet(QString("background: %1; border: none;").arg(LINE));
    auto* area = new QWidget(shell_);
    area->setObjectName("area");
    area->setAttribute(Qt::WA_StyledBackground);
    area->setStyleSheet(QString("QWidget#area { background: %1; }").arg(BG_MAIN));
    grid->addWidget(side, 0, 0);
    grid->addWidget(edge, 0, 1);
    grid->addWidget(area, 0, 2);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(0, 1);
    auto* area_lay = new QVBoxLayout(area);
    area_lay->setContentsMargins(36, 28, 36, 28);
    pages_ = new QStackedWidget(area);
    area_lay->addWidget(pages_);

    // Workers hand their answers back through this; it holds nothing of the window but the guard, so
    // an answer that comes after the window is gone is dropped without touching it.
    post_ = [alive = std::weak_ptr<int>(alive_), ui_call = app_.ui_call](std::function<void()> fn) {
        auto guarded = [alive, fn = std::move(fn)] {
            if (alive.lock()) fn();
        };
        if (ui_call)
            ui_call(std::move(guarded));
        else
            QMetaObject::invokeMethod(qApp, std::move(guarded), Qt::QueuedConnection);
    };
    Post post = post_;
    home_ = new HomePage([this] { copy_last(); });
    history_ = new HistoryPage(app_, post);
    dictionary_ = new DictionaryPage(app_, post);
    rules_ = new RulesPage(app_, post);
    SettingsHooks sh;
    sh.apply_account_state = [this] { apply_account_state(); };
    sh.refresh_home = [this] { refresh_home(); };
    sh.ask = std::move(ask);
    settings_ = new SettingsPage(app_, post, std::move(sh));
    std::map<std::string, QWidget*> built{{"Home", home_},
                                          {"History", history_},
                                          {"Dictionary", dictionary_},
                                          {"Rules", rules_},
                                          {"Settings", settings_}};
    for (const auto& name : PAGES()) {
        auto it = built.find(name);
        QWidget* p = it != built.end() ? it->second : placeholder(name);
        page_widgets_[name] = p;
        pages_->addWidget(p);
    }
    build_sidebar(side);

    SignInDeps sd;
    sd.accent = app_.ACCENT;
    sd.sign_in = app_.sign_in;
    sd.post = post_;
    sd.signed_in = [this] { apply_account_state(); };
    sd.open_url = app_.open_url;
    sd.forgot_url = app_.FORGOT_URL;
    sd.privacy_url = app_.PRIVACY_URL;
    sd.server_url = app_.server_url;
    sd.set_server = app_.set_server;
    if (!has_tray()) sd.quit = app_.quit;
    signin_ = new SignInScreen(std::move(sd));
    stack_->addWidget(shell_);
    stack_->addWidget(signin_);
    if (app_.on_lists_changed) {
        Post to_window = post_;
        app_.on_lists_changed([this, to_window] { to_window([this] { reload_prefs(); }); });
    }
    // Status lines change without a dictation (a model downloading, a server answering): the page that
    // shows them is brought up to date while it is open. It goes with the pages.
    auto* live = new QTimer(stack_);
    live->setInterval(LIVE_REFRESH_MS);
    QObject::connect(live, &QTimer::timeout, stack_, [this] { refresh_live(); });
    live->start();
    apply_account_state();
}

void Ui::refresh_live() {
    if (!root_->isVisible() || gate_showing()) return;
    if (page_ == "Home" && home_) home_->show_engines(engine_lines());
    if (page_ == "Settings" && settings_ && page_widgets_[page_] == settings_) settings_->refresh_diagnostics();
}

Ui::~Ui() {
    // The pages read the record this object holds: they go with it.
    delete stack_;
}

void Ui::build_sidebar(QWidget* side) {
    auto* col = new QVBoxLayout(side);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* brand = new QWidget(side);
    auto* brow = new QHBoxLayout(brand);
    brow->setContentsMargins(20, 24, 20, 20);
    brow->setSpacing(10);
    auto* logo = new QLabel(brand);
    logo->setPixmap(QPixmap::fromImage(logo_image(app_.ACCENT, 32)));
    brow->addWidget(logo);
    auto* names = new QVBoxLayout();
    names->setSpacing(0);
    names->addWidget(label(qs(app_.APP_NAME), F(16, Weight::bold), TEXT, brand));
    names->addWidget(label("Voice typing", F(11), DIM, brand));
    brow->addLayout(names, 1);
    col->addWidget(brand);

    auto* list = new QVBoxLayout();
    list->setContentsMargins(12, 0, 12, 0);
    list->setSpacing(1);
    for (const auto& name : PAGES()) {
        auto* b = new QPushButton(qs(name), side);
        b->setFixedHeight(36);
        b->setFont(F(13));
        b->setCursor(Qt::PointingHandCursor);
        b->setIconSize(QSize(16, 16));
        buttons_[name] = b;
        button_icons_[name] = {QIcon(icon(page_icons().at(name), MUTED, 16)),
                               QIcon(icon(page_icons().at(name), TEXT, 16))};
        QObject::connect(b, &QPushButton::clicked, b, [this, name] { show_page(name); });
        list->addWidget(b);
        style_button(name, false);
    }
    col->addLayout(list);
    col->addStretch(1);

    auto* foot = new QWidget(side);
    auto* fcol = new QVBoxLayout(foot);
    fcol->setContentsMargins(20, 18, 20, 18);
    fcol->setSpacing(2);
    auto* frow = new QHBoxLayout();
    frow->setSpacing(6);
    foot_dot_ = label(QString::fromUtf8("\u25cf"), F(11), DIM, foot);
    foot_text_ = label("", F(12), TEXT, foot);
    frow->addWidget(foot_dot_);
    frow->addWidget(foot_text_, 1);
    fcol->addLayout(frow);
    foot_hint_ = label("", F(11), DIM, foot);
    fcol->addWidget(foot_hint_);
    if (!has_tray() && app_.quit) {
        // Nothing else on such a desktop ends the program: closing the window only hides it.
        fcol->addSpacing(10);
        fcol->addWidget(label("No tray icon on this desktop. Closing the window keeps Ambrel running.", F(11), DIM,
                              foot, SIDEBAR_W - 40));
        fcol->addSpacing(4);
        foot_quit_ = new QPushButton("Quit Ambrel", foot);
        BTN(foot_quit_, Kind::quiet, 12);
        foot_quit_->setFixedHeight(28);
        auto quit = app_.quit;
        QObject::connect(foot_quit_, &QPushButton::clicked, foot_quit_, [quit] { quit(); });
        fcol->addWidget(foot_quit_, 0, Qt::AlignLeft);
    }
    col->addWidget(foot);
}

void Ui::style_button(const std::string& name, bool selected) {
    QPushButton* b = buttons_.at(name);
    const char* fill = selected ? SEL : "transparent";
    const char* hover = selected ? SEL : CARD_HI;
    const char* text = selected ? TEXT : MUTED;
    const auto& icons = button_icons_.at(name);
    b->setIcon(selected ? icons.second : icons.first);
    b->setStyleSheet(QString("QPushButton { background: %1; color: %3; border: none; border-radius: 8px;"
                             " text-align: left; padding-left: 12px; }"
                             "QPushButton:hover { background: %2; }")
                         .arg(fill, hover, text));
}

bool Ui::has_tray() const {
    return !app_.has_tray || app_.has_tray();
}

// A page the program hands in after the window is built (set_page) stands here until then.
QWidget* Ui::placeholder(const std::string& name) {
    auto* w = new QWidget();
    placeholders_.insert(w);
    w->setStyleSheet("background: transparent;");
    auto* lay = new QVBoxLayout(w);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    header(lay, qs(name), "Loading...");
    lay->addStretch(1);
    return w;
}

void Ui::set_page(const std::string& name, QWidget* page, PageHooks hooks) {
    auto it = page_widgets_.find(name);
    if (it == page_widgets_.end()) throw std::invalid_argument("no page called " + name);
    int index = pages_->indexOf(it->second);
    pages_->insertWidget(index, page);
    pages_->removeWidget(it->second);
    if (placeholders_.erase(it->second)) it->second->deleteLater();
    it->second = page;
    if (name == "Home") home_ = nullptr;
    hooks_[name] = std::move(hooks);
    if (page_ == name && !gate_showing()) show_page(name);
}

QPushButton* Ui::sidebar_button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second;
}

bool Ui::gate_showing() const {
    return stack_->currentWidget() == signin_;
}

void Ui::on_window_thread(std::function<void()> fn) {
    post_(std::move(fn));
}

void Ui::show_window(const std::string& page) {
    auto bring_up = [this, page] {
        root_->show();
        root_->raise();
        root_->activateWindow();
        if (app_.account_state() == "ready") {
            show_page(page);
        } else {
            show_gate();
            signin_->focus_email();
        }
    };
    if (QThread::currentThread() == root_->thread()) {
        bring_up();
    } else {
        on_window_thread(bring_up);
    }
}

void Ui::apply_account_state() {
    if (app_.account_state() == "ready") {
        show_ready();
    } else {
        show_gate();
    }
}

void Ui::show_gate() {
    stack_->setCurrentWidget(signin_);
    reload_prefs();
    history_->forget_key();
    settings_->on_gate();
    for (auto& [name, h] : hooks_)
        if (h.on_gate) h.on_gate();
    signin_->on_gate(app_.account_state() == "connecting");
}

void Ui::show_ready() {
    if (app_.account_state() != "ready") {
        show_gate();
        return;
    }
    stack_->setCurrentWidget(shell_);
    signin_->on_ready();
    reload_prefs();
    history_->forget_key();
    show_page(page_);
}

void Ui::show_page(const std::string& name) {
    if (app_.account_state() != "ready") {
        show_gate();
        return;
    }
    auto it = page_widgets_.find(name);
    if (it == page_widgets_.end()) return;
    page_ = name;
    stack_->setCurrentWidget(shell_);
    pages_->setCurrentWidget(it->second);
    for (const auto& p : PAGES()) style_button(p, p == name);
    if (name == "Home") refresh_home();
    if (name == "History" && page_widgets_[name] == history_) history_->refresh_history();
    if (name == "Settings" && page_widgets_[name] == settings_) settings_->refresh();
    auto h = hooks_.find(name);
    if (h != hooks_.end() && h->second.on_show) h->second.on_show();
}

std::array<EngineLine, 3> Ui::engine_lines() const {
    std::map<std::string, HealthEntry> board;
    if (app_.health) board = app_.health();
    auto entry = [&](const char* key) -> const HealthEntry* {
        auto it = board.find(key);
        return it == board.end() ? nullptr : &it->second;
    };
    double now = double(app_.now_ms()) / 1000.0;
    std::optional<ModelState> model;
    if (app_.model_state) model = app_.model_state();
    return {server_line(entry("server"), now), ai_line(app_.settings->get_bool("ai", true)),
            offline_line(model, entry("local"), now)};
}

void Ui::refresh_home() {
    std::string state = app_.get_state();
    StateLook look = state_look(state, app_.ACCENT);
    std::string keys = app_.hotkey_name();
    set_colour(foot_dot_, look.colour.c_str());
    foot_text_->setText(qs(look.text));
    foot_hint_->setText(qs("Hold " + keys + " to talk"));
    if (!home_) return;
    home_->show_state(look, "Hold " + keys + " and talk \u00b7 double-tap for hands-free");
    home_->show_figures(home_figures(app_.read_history(std::nullopt), app_.now_ms()));
    home_->show_engines(engine_lines());
}

void Ui::refresh_synced() {
    if (gate_showing()) return;
    if (page_ == "Home") {
        refresh_home();
    } else if (page_ == "History") {
        if (page_widgets_["History"] == history_) history_->refresh_history();
        auto h = hooks_.find("History");
        if (h != hooks_.end() && h->second.on_show) h->second.on_show();
    }
}

void Ui::reload_prefs() {
    dictionary_->reload_prefs();
    rules_->reload_prefs();
    for (auto& [name, h] : hooks_)
        if (h.reload_prefs) h.reload_prefs();
}

void Ui::refresh_settings() {
    if (page_ != "Settings" || gate_showing()) return;
    if (page_widgets_["Settings"] == settings_) settings_->refresh();
    auto h = hooks_.find("Settings");
    if (h != hooks_.end() && h->second.on_show) h->second.on_show();
}

void Ui::copy_last() {
    auto items = app_.read_history(1);
    if (items.empty()) return;
    auto it = items.front().find("text");
    if (it == items.front().end() || !it->is_string()) return;
    try {
        app_.copy_text(it->get<std::string>());
    } catch (const std::exception& e) {
        log("copy failed:", e.what());
    }
}

}  // namespace ambrel::ui
