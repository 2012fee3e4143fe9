// The settings page: its sections and rows as made, and the helpers that make them. What it
// refreshes and does for this computer is in settings_page_device.cpp, the account's name, sign-out
// and deletion in settings_page_account.cpp.
#include "window/settings_page.h"

#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/paths.h"
#include "window/page_tools.h"
#include "window/server_address.h"
#include "window/settings_page_tools.h"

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

}  // namespace

// A long sub-text wraps at 420 pixels; the row learns its height from the label's minimum.
void set_wrapped(QLabel* l, const QString& text) {
    l->setText(text);
    l->setMinimumHeight(std::max(0, l->heightForWidth(l->width())));
}

namespace {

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

}  // namespace ambrel::ui
