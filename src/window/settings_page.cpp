#include "window/settings_page.h"

#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "core/files.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/paths.h"
#include "window/engine_status.h"
#include "window/page_tools.h"
#include "window/server_address.h"

namespace ambrel::ui {

namespace {

const QString DOT = QString::fromUtf8("\u25cf");

#if defined(_WIN32)
const char* const STARTUP_LABEL = "Start with Windows";
const char* const STARTUP_SUB = "Launch Ambrel when you sign in to Windows.";
#else
const char* const STARTUP_LABEL = "Start with this computer";
// Not "sign in": that is the account's, on the same page.
const char* const STARTUP_SUB = "Launch Ambrel when you log in to this computer.";
#endif

const char* const SETTINGS_SUB =
    "Your account, dictation on this computer, and what to check when something goes wrong.";

const char* const COMMANDS =
    "Spoken commands: new line \u00b7 new paragraph \u00b7 period \u00b7 comma \u00b7 question mark \u00b7 quote "
    "\u2026 unquote \u00b7 scratch that";

// An option menu with its own drawn arrow (style sheets cannot draw one).
class OptionMenu : public QComboBox {
  public:
    using QComboBox::QComboBox;

  protected:
    void paintEvent(QPaintEvent* e) override {
        QComboBox::paintEvent(e);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen{QColor(MUTED)};
        pen.setWidthF(1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        double cx = width() - 14, cy = height() / 2.0;
        QPointF pts[3] = {{cx - 4, cy - 2}, {cx, cy + 2}, {cx + 4, cy - 2}};
        p.drawPolyline(pts, 3);
    }
};

// A scrolling column whose body is as wide as the view and as tall as its contents need, at least
// their minimum (a resizable scroll area squeezes rows whose wrapped texts grew after it sized them).
class Column : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;

    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == widget() && e->type() == QEvent::LayoutRequest) fit_body();
        return QScrollArea::eventFilter(o, e);
    }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QScrollArea::resizeEvent(e);
        fit_body();
    }

  private:
    void fit_body() {
        QWidget* b = widget();
        if (!b || !b->layout()) return;
        int w = viewport()->width();
        QLayout* l = b->layout();
        l->activate();
        int h = std::max(l->minimumSize().height(), l->hasHeightForWidth() ? l->totalHeightForWidth(w) : l->sizeHint().height());
        if (b->size() != QSize(w, h)) b->resize(w, h);
    }
};

QPushButton* quiet(const QString& text, int w, int h, QWidget* parent = nullptr) {
    auto* b = new QPushButton(text, parent);
    BTN(b, Kind::quiet);
    b->setFixedSize(w, h);
    return b;
}

QComboBox* option_menu(int width) {
    auto* c = new OptionMenu();
    c->setFont(F(13));
    c->setFixedSize(width, 32);
    c->setCursor(Qt::PointingHandCursor);
    auto* view = new QListView(c);
    view->setFont(F(13));
    c->setView(view);
    c->setStyleSheet(QString("QComboBox { background: %1; color: %2; border: none; border-radius: 8px; padding: 0 10px; }"
                             "QComboBox::drop-down { background: %1; border: none; width: 26px;"
                             " border-top-right-radius: 8px; border-bottom-right-radius: 8px; }"
                             "QComboBox::drop-down:hover { background: %3; }"
                             "QComboBox::down-arrow { image: none; width: 0; height: 0; }"
                             "QComboBox QAbstractItemView { background: %4; color: %2; border: 1px solid %3;"
                             " selection-background-color: %1; selection-color: %2; outline: none; padding: 4px; }")
                         .arg(CARD_HI, TEXT, LINE, CARD));
    return c;
}

// A section: its title, then a card (8 in from the right, room for the scrollbar).
QVBoxLayout* section(QVBoxLayout* page, const QString& title) {
    page->addSpacing(18);
    page->addWidget(label(title, F(11, Weight::bold), MUTED));
    page->addSpacing(8);
    QFrame* c = card();
    auto* holder = new QHBoxLayout();
    holder->setContentsMargins(0, 0, 8, 0);
    holder->addWidget(c);
    page->addLayout(holder);
    auto* lay = new QVBoxLayout(c);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    return lay;
}

constexpr int WRAP_AT = 420;

// A long sub-text wraps at 420 pixels; the row learns its height from the label's minimum.
void set_wrapped(QLabel* l, const QString& text) {
    l->setText(text);
    l->setMinimumHeight(std::max(0, l->heightForWidth(l->width())));
}
// No label on the page asks the layouts for height-for-width: mixed with fixed rows, the scrolling
// column then squeezes some rows below their height.
void wrap(QLabel* l, std::vector<QLabel*>& all, int at = WRAP_AT) {
    all.push_back(l);
    l->setWordWrap(true);
    l->setFixedWidth(at);
    QSizePolicy p = l->sizePolicy();
    p.setHeightForWidth(false);
    l->setSizePolicy(p);
    l->setMinimumHeight(std::max(0, l->heightForWidth(at)));
    if (QWidget* row = l->parentWidget())
        if (auto* lay = row->layout())
            for (int i = 0; i < lay->count(); ++i)
                if (auto* col = lay->itemAt(i)->layout()) col->setAlignment(l, Qt::AlignLeft);
}


}  // namespace

std::string health_line(const HealthEntry* entry, const std::string& missing, double now_secs) {
    if (!entry) return missing;
    double age = std::max(0.0, now_secs - entry->when);
    std::string when;
    if (age < 60)
        when = "just now";
    else if (age < 3600)
        when = std::to_string(static_cast<long long>(std::floor(age / 60))) + " min ago";
    else
        when = std::to_string(static_cast<long long>(std::floor(age / 3600))) + " h ago";
    return std::string(entry->ok ? "ok" : "problem") + " \u00b7 " +
           QString::fromStdString(entry->detail).left(70).toStdString() + " \u00b7 " + when;
}

SettingsPage::SettingsPage(const App& app, Post post, SettingsHooks hooks, QWidget* parent)
    : QWidget(parent), app_(app), post_(std::move(post)), hooks_(std::move(hooks)) {
    if (!hooks_.ask)
        hooks_.ask = [this](const std::string& t, const std::string& p, const std::string& v) {
            return ask_text(window(), t, p, v);
        };
    setStyleSheet("background: transparent;");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The title stays put; a line under it, once the page is scrolled, shows where the rows go under.
    header(outer, "Settings", SETTINGS_SUB);
    auto* under_title = new QFrame(this);
    under_title->setFixedHeight(1);
    auto line_shown = [under_title](bool shown) {
        under_title->setStyleSheet(QString("background: %1; border: none;").arg(shown ? LINE : "transparent"));
    };
    line_shown(false);
    outer->addWidget(under_title);
    auto* scroll = new Column(this);
    scroll->setFrameStyle(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QString("QScrollArea { background: transparent; border: none; }"
                                  "QScrollBar:vertical { background: transparent; width: 8px; }"
                                  "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 30px; }"
                                  "QScrollBar::handle:vertical:hover { background: %2; }"
                                  "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                  "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                              .arg(EDGE, DIM));
    auto* body = new QWidget();
    body->setObjectName("settingsbody");
    body->setStyleSheet("QWidget#settingsbody { background: transparent; }");
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    body->installEventFilter(scroll);
    outer->addWidget(scroll, 1);
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, under_title,
            [line_shown](int at) { line_shown(at > 0); });
    auto* page = new QVBoxLayout(body);
    page->setContentsMargins(0, 0, 0, 12);
    page->setSpacing(0);

    // ACCOUNT
    QVBoxLayout* acc = section(page, "ACCOUNT");
    bool first = true;
    if (app_.my_name) {
        SettingRow r = setting_row(acc, "Your name", NAME_SUB, true);
        name_sub_ = r.sub;
        name_ = label("", F(13, Weight::bold), TEXT);
        name_->setTextFormat(Qt::PlainText);
        name_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        name_btn_ = quiet("Change", 90, 32);
        r.controls->addWidget(name_);
        r.controls->addSpacing(12);
        r.controls->addWidget(name_btn_);
        connect(name_btn_, &QPushButton::clicked, this, [this] { change_name(); });
        first = false;
    }
    {
        SettingRow r = setting_row(acc, "Signed in", "", first);
        signed_sub_ = r.sub;
        wrap(signed_sub_, wrapped_);
        sign_out_ = quiet("Sign out", 100, 32);
        r.controls->addWidget(sign_out_);
        connect(sign_out_, &QPushButton::clicked, this, [this] { sign_out(); });
    }
    {
        SettingRow r = setting_row(acc, "Delete account", "Deletes your account and all your history on every device.", false);
        delete_btn_ = new QPushButton("Delete my account");
        BTN(delete_btn_, Kind::soft_danger);
        delete_btn_->setFixedSize(150, 32);
        r.controls->addWidget(delete_btn_);
        connect(delete_btn_, &QPushButton::clicked, this, [this] { open_delete_dialog(); });
    }
    {
        SettingRow r = setting_row(acc, "Privacy policy", "What we collect, and how to delete it.", false);
        QPushButton* open = quiet("Open", 100, 32);
        r.controls->addWidget(open);
        connect(open, &QPushButton::clicked, this, [this] {
            std::string url = web_page(app_.PRIVACY_URL, app_.server_url, PRIVACY_PATH);
            if (!url.empty() && app_.open_url) app_.open_url(url);
        });
    }

    // DICTATION
    QVBoxLayout* dic = section(page, "DICTATION");
    {
        SettingRow r = setting_row(
            dic, "Keys to talk",
            "Hold them and talk. Double-tap them to keep listening hands-free, then press once more to finish.", true);
        keys_sub_ = r.sub;
        wrap(keys_sub_, wrapped_);
        keys_ = label(qs(app_.hotkey_name()), F(13, Weight::bold), TEXT);
        keys_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);  // the sub-text keeps its width
        keys_btn_ = quiet("Change", 90, 32);
        keys_btn_->setEnabled(bool(app_.capture_hotkey));
        r.controls->addWidget(keys_);
        r.controls->addSpacing(12);
        r.controls->addWidget(keys_btn_);
        connect(keys_btn_, &QPushButton::clicked, this, [this] { capture_hotkey(); });
    }
    {
        SettingRow r = setting_row(dic, "Microphone", "Which mic to listen with.", false);
        mic_ = option_menu(260);
        std::string chosen = app_.settings->get_string("mic");
        mic_->addItem(SYSTEM_DEFAULT);
        if (!chosen.empty()) mic_->addItem(qs(chosen));
        mic_->setCurrentIndex(chosen.empty() ? 0 : 1);
        r.controls->addWidget(mic_);
        connect(mic_, &QComboBox::activated, this, [this](int i) {
            std::string name = i <= 0 ? "" : ss(mic_->itemText(i));
            if (name == app_.settings->get_string("mic")) return;
            if (app_.pick_mic) app_.pick_mic(name);
        });
    }
    {
        SettingRow r = setting_row(dic, "Sounds", "Soft tone when listening starts and stops.", false);
        sounds_ = new Switch();
        sounds_->setChecked(app_.settings->get_bool("sounds", true));
        r.controls->addWidget(sounds_);
        connect(sounds_, &QAbstractButton::toggled, this, [this](bool on) {
            app_.settings->set("sounds", on);
            save_settings();
        });
    }
    {
        SettingRow r = setting_row(dic, "Learn words from my corrections",
                                   "When you fix the spelling of a name it typed, it is added to your Dictionary.", false);
        wrap(r.sub, wrapped_);
        learn_ = new Switch();
        learn_->setChecked(app_.settings->get_bool("learn_words", true));
        r.controls->addWidget(learn_);
        connect(learn_, &QAbstractButton::toggled, this, [this](bool on) {
            app_.settings->set("learn_words", on);
            save_settings();
        });
    }

    // ENGINES
    QVBoxLayout* eng = section(page, "ENGINES");
    {
        SettingRow r = setting_row(eng, "AI cleanup", AI_SUB, true);
        ai_sub_ = r.sub;
        wrap(ai_sub_, wrapped_);
        ai_ = new Switch();
        ai_->setChecked(app_.settings->get_bool("ai", true));
        r.controls->addWidget(ai_);
        connect(ai_, &QAbstractButton::toggled, this, [this](bool on) {
            app_.settings->set("ai", on);
            save_settings();
            refresh();
        });
    }
    {
        SettingRow r = setting_row(eng, "Offline speech model", "Only used when the server can't be reached.", false);
        model_ = option_menu(170);
        std::string model = app_.settings->get_string("model");
        int at = 0;
        for (std::size_t i = 0; i < app_.MODEL_CHOICES.size(); ++i) {
            model_->addItem(qs(app_.MODEL_CHOICES[i].first));
            if (app_.MODEL_CHOICES[i].second == model) at = int(i);
        }
        model_->setCurrentIndex(at);
        r.controls->addWidget(model_);
        connect(model_, &QComboBox::activated, this, [this](int i) {
            if (i < 0 || std::size_t(i) >= app_.MODEL_CHOICES.size()) return;
            const std::string& chosen = app_.MODEL_CHOICES[std::size_t(i)].second;
            if (chosen == app_.settings->get_string("model")) return;
            app_.settings->set("model", chosen);
            save_settings();
            if (app_.load_model) {
                auto load = app_.load_model;
                std::thread([load] {
                    try {
                        load();
                    } catch (...) {
                        log("model load failed:", describe_current_exception());
                    }
                }).detach();
            }
        });
    }

    // SYSTEM
    QVBoxLayout* sys = section(page, "SYSTEM");
    {
        SettingRow r = setting_row(sys, STARTUP_LABEL, STARTUP_SUB, true);
        startup_ = new Switch();
        startup_->setChecked(app_.startup_enabled && app_.startup_enabled());
        r.controls->addWidget(startup_);
        connect(startup_, &QAbstractButton::toggled, this, [this](bool on) {
            if (app_.set_startup) app_.set_startup(on);
        });
    }
    {
        SettingRow r = setting_row(sys, "Files", "Log for troubleshooting, and your last 30 recordings.", false);
        QPushButton* logb = quiet("Log", 84, 32);
        QPushButton* recs = quiet("Recordings", 100, 32);
        r.controls->addWidget(logb);
        r.controls->addSpacing(8);
        r.controls->addWidget(recs);
        connect(logb, &QPushButton::clicked, this, [this] { open_log(); });
        connect(recs, &QPushButton::clicked, this, [this] { open_recordings(); });
    }

    // DIAGNOSTICS
    QVBoxLayout* diag = section(page, "DIAGNOSTICS");
    {
        auto* in = new QVBoxLayout();
        in->setContentsMargins(20, 14, 20, 14);
        in->setSpacing(6);
        const char* names[4] = {"Microphone", "Server", "Offline engine", "Last dictation"};
        for (int i = 0; i < 4; ++i) {
            auto* row = new QHBoxLayout();
            row->setSpacing(0);
            diag_dot_[i] = label(DOT, F(11), DIM);
            diag_dot_[i]->setFixedWidth(12);
            QLabel* name = label(names[i], F(13), TEXT);
            name->setFixedWidth(120);
            diag_text_[i] = label("", F(12), MUTED);
            diag_text_[i]->setTextFormat(Qt::PlainText);
            row->addWidget(diag_dot_[i]);
            row->addSpacing(6);
            row->addWidget(name);
            row->addWidget(diag_text_[i], 1);
            in->addLayout(row);
        }
        problem_ = label("", F(12), MUTED);
        wrap(problem_, wrapped_, 600);
        problem_->setTextFormat(Qt::PlainText);
        problem_->setAlignment(Qt::AlignLeft);
        in->addWidget(problem_);
        in->addSpacing(4);
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        restart_ = quiet("Restart Ambrel", 120, 32);
        restart_note_ = label(RESTART_NOTE, F(12), DIM);
        restart_note_->setTextFormat(Qt::PlainText);
        row->addWidget(restart_);
        row->addWidget(restart_note_, 1);
        in->addLayout(row);
        diag->addLayout(in);
        connect(restart_, &QPushButton::clicked, this, [this] {
            if (app_.restart) app_.restart();
        });
    }

    page->addSpacing(18);
    QLabel* commands = label(COMMANDS, F(12), DIM);
    wrap(commands, wrapped_, 640);
    page->addWidget(commands);
    page->addSpacing(4);
    page->addWidget(label(qs(app_.APP_NAME + " " + app_.VERSION), F(12), DIM));
    page->addStretch(1);
}

SettingsPage::~SettingsPage() {
    delete dialog_.data();  // its buttons call into this page
}

void SettingsPage::save_settings() {
    try {
        if (app_.save_settings) app_.save_settings();
    } catch (...) {
        log("settings save failed:", describe_current_exception());
    }
}

void SettingsPage::refresh_diagnostics() {
    std::map<std::string, HealthEntry> board;
    if (app_.health) board = app_.health();
    const char* keys[4] = {"mic", "server", "local", OSTREL};
    const char* missing[4] = {"not used yet", "not used yet", "", "not used yet"};
    double now = double(app_.now_ms()) / 1000.0;
    for (int i = 0; i < 4; ++i) {
        auto it = board.find(keys[i]);
        const HealthEntry* e = it == board.end() ? nullptr : &it->second;
        if (i == 2) {
            // What the model is doing, not only how the last use went.
            std::optional<ModelState> model;
            if (app_.model_state) model = app_.model_state();
            EngineLine line = offline_line(model, e, now);
            set_colour(diag_dot_[i], line.colour.c_str());
            diag_text_[i]->setText(qs(line.text));
            diag_dot_[i]->setToolTip(qs(line.tip));
            continue;
        }
        set_colour(diag_dot_[i], e ? (e->ok ? GREEN : RED) : DIM);
        diag_text_[i]->setText(qs(health_line(e, missing[i], now)));
    }
    std::string last = app_.last_error ? app_.last_error() : "";
    set_wrapped(problem_, qs(last.empty() ? "No problems recorded since the app started." : "Last problem: " + last));
    std::string status = app_.update_status ? app_.update_status() : "";
    restart_note_->setText(qs(status.empty() ? RESTART_NOTE : status));
}

void SettingsPage::refresh() {
    refresh_mics();
    // Measured again once the page is on screen with its final fonts.
    for (QLabel* l : wrapped_) set_wrapped(l, l->text());
    set_wrapped(signed_sub_, qs("Signed in as " + (app_.account_email ? app_.account_email() : std::string()) + "."));
    load_name();
    set_wrapped(ai_sub_, AI_SUB);
    refresh_diagnostics();
    startup_->blockSignals(true);
    startup_->setChecked(app_.startup_enabled && app_.startup_enabled());
    startup_->blockSignals(false);
    keys_->setText(qs(app_.hotkey_name()));
}

void SettingsPage::refresh_mics() {
    if (!app_.list_mics) return;
    int gen = ++mic_gen_;
    auto list = app_.list_mics;
    QPointer<SettingsPage> self(this);
    // Asking the sound system may take a moment; the menu keeps its values meanwhile.
    using Names = std::optional<std::vector<std::string>>;
    on_worker<Names>(
        post_,
        [list] {
            std::vector<std::string> names;
            for (auto& m : list()) names.push_back(m.second);
            return Names(names);
        },
        [self, gen](Names got) {
            if (!self || gen != self->mic_gen_ || !got) return;
            const std::vector<std::string>& names = *got;
            QStringList want{SYSTEM_DEFAULT};
            for (auto& n : names) want << qs(n);
            QStringList have;
            for (int i = 0; i < self->mic_->count(); ++i) have << self->mic_->itemText(i);
            std::string chosen = self->app_.settings->get_string("mic");
            if (!chosen.empty() && !want.contains(qs(chosen))) want << qs(chosen);  // chosen, not plugged in
            if (want == have) return;
            self->mic_->clear();
            self->mic_->addItems(want);
            self->mic_->setCurrentIndex(chosen.empty() ? 0 : int(want.indexOf(qs(chosen))));
        },
        [](const std::string&) { return Names(); });
}

void SettingsPage::on_gate() {
    ++name_gen_;
    ++name_epoch_;
    full_name_.clear();
    if (name_) name_->setText("");
    if (dialog_) dialog_->close();
}

void SettingsPage::load_name() {
    if (!name_ || !app_.my_name) return;
    if (!name_btn_->isEnabled()) return;  // a change is being saved
    int gen = ++name_gen_;
    if (name_->text().isEmpty()) {
        name_->setText(QString::fromUtf8("\u2026"));
        set_colour(name_, DIM);
    }
    auto my_name = app_.my_name;
    QPointer<SettingsPage> self(this);
    on_worker<std::optional<std::string>>(
        post_, [my_name] { return my_name(); },
        [self, gen](std::optional<std::string> name) {
            if (self && gen == self->name_gen_) self->show_name(name);
        },
        [](const std::string&) { return std::optional<std::string>(); });
}

void SettingsPage::show_name(const std::optional<std::string>& name) {
    if (!name) {
        if (name_->text() == QString::fromUtf8("\u2026")) {
            name_->setText("");
            name_sub_->setText("Couldn't load your name. Check your connection.");
            set_colour(name_sub_, AMBER);
        }
        return;
    }
    full_name_ = *name;
    if (name->empty()) {
        name_->setText("Not set");
        set_colour(name_, DIM);
    } else {
        name_->setText(fit(qs(*name), NAME_ROOM));
        set_colour(name_, TEXT);
    }
    name_sub_->setText(NAME_SUB);
    set_colour(name_sub_, MUTED);
}

void SettingsPage::change_name() {
    if (!app_.set_my_name || !name_btn_ || !name_btn_->isEnabled()) return;
    std::string typed = hooks_.ask("Your name", "Your name, as your meetings show it", full_name_);
    if (typed.empty() || typed == full_name_) return;
    ++name_gen_;
    int epoch = name_epoch_;
    name_btn_->setEnabled(false);
    name_btn_->setText(QString::fromUtf8("Saving\u2026"));
    using Answer = std::pair<std::optional<std::string>, std::optional<std::string>>;
    auto set = app_.set_my_name;
    QPointer<SettingsPage> self(this);
    on_worker<Answer>(
        post_, [set, typed] { return set(typed); },
        [self, epoch](Answer a) {
            if (!self) return;
            self->name_btn_->setEnabled(true);
            self->name_btn_->setText("Change");
            if (epoch != self->name_epoch_) return;  // signed out meanwhile
            if (a.second) {
                self->name_sub_->setText(qs(*a.second));
                set_colour(self->name_sub_, AMBER);
                return;
            }
            self->show_name(a.first ? a.first : std::optional<std::string>(std::string()));
        },
        [](const std::string&) { return Answer{std::nullopt, std::string("Couldn't change your name. Try again.")}; });
}

void SettingsPage::sign_out() {
    if (!sign_out_->isEnabled()) return;
    sign_out_->setEnabled(false);
    set_wrapped(signed_sub_, QString::fromUtf8("Signing out\u2026"));
    auto out = app_.sign_out;
    QPointer<SettingsPage> self(this);
    on_worker<std::string>(
        post_,
        [out] {
            if (out) out();
            return std::string();
        },
        [self](std::string failed) {
            if (!self) return;
            self->sign_out_->setEnabled(true);
            if (!failed.empty()) set_wrapped(self->signed_sub_, qs(failed));
            // Still signed in, the page stays as it is (a redraw would hide the sentence).
            if (self->app_.account_state() != "ready" && self->hooks_.apply_account_state)
                self->hooks_.apply_account_state();
        },
        [](const std::string& e) { return "Couldn't sign out: " + error_text(e, 80); });
}

void SettingsPage::open_delete_dialog() {
    if (dialog_) {
        dialog_->show();
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    auto del = app_.delete_account;
    auto* d = new DeleteDialog(window(), [this, del](DeleteDialog* dlg, const std::string& password) {
        dlg->busy();
        QPointer<DeleteDialog> which(dlg);
        QPointer<SettingsPage> self(this);
        on_worker<std::string>(
            post_, [del, password] { return del ? del(password) : std::string("Deleting is not available."); },
            [self, which](std::string said) {
                if (!self) return;
                bool gone = said.empty() || self->app_.account_state() != "ready";
                if (gone) {
                    if (which) which->close();
                    if (self->hooks_.apply_account_state) self->hooks_.apply_account_state();
                    return;
                }
                if (which && which == self->dialog_) which->failed(said);
            },
            [](const std::string& e) { return "Something went wrong: " + error_text(e, 80); });
    });
    dialog_ = d;
    d->show();
    d->raise();
    d->activateWindow();
}

void SettingsPage::capture_hotkey() {
    if (!app_.capture_hotkey || !keys_btn_->isEnabled()) return;
    keys_->setText(QString::fromUtf8("Press the keys you want\u2026"));
    keys_btn_->setEnabled(false);
    QPointer<SettingsPage> self(this);
    Post post = post_;
    app_.capture_hotkey(
        [self, post](std::optional<std::vector<std::string>> names) {
            bool got = names && !names->empty();
            post([self, got] {
                if (!self) return;
                self->keys_btn_->setEnabled(true);
                if (got) {
                    if (self->app_.on_hotkey_changed) self->app_.on_hotkey_changed();
                    self->keys_->setText(qs(self->app_.hotkey_name()));
                    if (self->hooks_.refresh_home) self->hooks_.refresh_home();
                } else {
                    self->keys_->setText(qs(self->app_.hotkey_name()));
                    set_wrapped(self->keys_sub_, NOTHING_PRESSED);
                }
            });
        },
        CAPTURE_SECS);
}

void SettingsPage::open_log() {
    std::filesystem::path dir = app_.DATA_DIR.empty() ? app_.APP_DIR : app_.DATA_DIR;
    if (app_.open_path) app_.open_path(dir / "ostrel.log");
}

void SettingsPage::open_recordings() {
    if (!app_.account_folder) return;
    std::filesystem::path folder = app_.account_folder();
    if (folder.empty()) return;
    std::filesystem::path rec = folder / "recordings";
    std::string why;
    if (!make_private_dir(rec, &why)) {
        log("recordings folder:", why);
        return;
    }
    if (app_.open_path) app_.open_path(rec);
}

}  // namespace ambrel::ui
