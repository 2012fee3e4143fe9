#include "window/lists_pages.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <mutex>

#include "window/icons.h"
#include "window/style.h"

namespace ambrel::ui {

namespace {

const char* const DICTIONARY_SUB =
    "Names, companies, and jargon you want spelled right, one per line. When a name comes out wrong, add what it "
    "comes out as: \u201cTevrin = Tevron, Tev Rin\u201d. Shared with your phone.";
const char* const RULES_SUB =
    "How you like things written. Replacements are exact; instructions are for the AI cleanup. Shared with your "
    "phone.";
const char* const INSTRUCTIONS_SUB =
    "Plain English, one per line. For example: Never use exclamation marks. \u00b7 Write dates like March 3. "
    "\u00b7 Sign off emails with \u201cBest, Maren\u201d.";

bool ready(const App& app) {
    return app.account_state() == "ready" && app.prefs && app.prefs_lock;
}

// The Save button with the line that tells how saving went to its right.
QHBoxLayout* save_row(QWidget* parent, QPushButton*& save, QLabel*& saved) {
    auto* row = new QHBoxLayout();
    save = new QPushButton("Save", parent);
    BTN(save, Kind::primary);
    save->setFixedSize(96, 34);
    row->addWidget(save);
    row->addSpacing(12);
    saved = label("", F(12), MUTED, parent);
    row->addWidget(saved, 1);
    return row;
}

std::string rule_part(const Json& rule, const char* key) {
    auto it = rule.find(key);
    return it != rule.end() && it->is_string() ? it->get<std::string>() : "";
}

// The rules of `prefs` without those `drop` picks (entries that are no rule stay as they are).
Json rules_without(const Json& prefs, const std::function<bool(const Json& rule)>& drop) {
    Json old = prefs.value("rules", Json::array());
    Json out = Json::array();
    if (old.is_array())
        for (const auto& r : old)
            if (!(r.is_object() && drop(r))) out.push_back(r);
    return out;
}

}  // namespace

Json ready_lists(const App& app) {
    if (!ready(app)) return Json::object();
    std::lock_guard<std::recursive_mutex> g(*app.prefs_lock);
    return app.prefs->is_object() ? *app.prefs : Json::object();
}

bool change_lists(const App& app, const Post& post, QLabel* label, const std::function<void(Json& prefs)>& edit,
                  std::function<void()> after) {
    if (!ready(app)) return false;
    {
        std::lock_guard<std::recursive_mutex> g(*app.prefs_lock);
        if (!app.prefs->is_object()) *app.prefs = Json::object();
        edit(*app.prefs);
    }
    if (after) after();
    auto save = app.save_prefs;
    QPointer<QLabel> l(label);
    on_worker<std::string>(
        post, [save] { return save ? save() : std::string(); },
        [l](std::string said) {
            if (!l) return;
            if (said.empty()) {
                flash(l, SAVED);
            } else {
                rest(l);
                l->setText(QString::fromStdString(said));
                set_colour(l, AMBER);
            }
        },
        [](const std::string& e) { return "Couldn't save: " + error_text(e, 80); });
    return true;
}

QPlainTextEdit* list_box(QWidget* parent) {
    auto* b = new QPlainTextEdit(parent);
    b->setFont(F(14));
    b->setFrameStyle(QFrame::NoFrame);
    b->setStyleSheet(QString("QPlainTextEdit { background: transparent; color: %1; border: none; border-radius: 8px;"
                             " selection-background-color: %2; selection-color: %1; }"
                             "QScrollBar:vertical { background: transparent; width: 10px; }"
                             "QScrollBar::handle:vertical { background: %3; border-radius: 4px; min-height: 30px; }"
                             "QScrollBar::handle:vertical:hover { background: %4; }"
                             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                             "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                         .arg(TEXT, SEL, EDGE, DIM));
    return b;
}

// ---- Dictionary ----

DictionaryPage::DictionaryPage(const App& app, Post post, QWidget* parent)
    : QWidget(parent), app_(app), post_(std::move(post)) {
    auto* page = page_column(this);
    header(page, "Dictionary", DICTIONARY_SUB);
    QFrame* c = card(this);
    auto* in = new QVBoxLayout(c);
    in->setContentsMargins(12, 10, 12, 10);
    box_ = list_box(c);
    in->addWidget(box_);
    page->addWidget(c, 1);
    page->addSpacing(14);
    page->addLayout(save_row(this, save_, saved_));
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
}

void DictionaryPage::reload_prefs() {
    box_->setPlainText(joined_lines(ready_lists(app_).value("dictionary", Json::array())));
}

void DictionaryPage::save() {
    std::vector<std::string> lines = box_lines(box_->toPlainText());
    change_lists(app_, post_, saved_, [&](Json& prefs) { prefs["dictionary"] = lines; });
}

// ---- Rules ----

RulesPage::RulesPage(const App& app, Post post, QWidget* parent) : QWidget(parent), app_(app), post_(std::move(post)) {
    auto* page = page_column(this);
    header(page, "Rules", RULES_SUB);

    // Replacements.
    QFrame* rc = card(this);
    auto* rl = new QVBoxLayout(rc);
    rl->setContentsMargins(0, 14, 0, 14);
    rl->setSpacing(0);
    auto* title = card_title("Replacements", rc);
    title->setContentsMargins(20, 0, 20, 0);
    rl->addWidget(title);
    rl->addSpacing(1);
    auto* line = label("When I say \u2026, write \u2026 Whole phrases, any capitalization.", F(12), MUTED, rc);
    line->setContentsMargins(20, 0, 20, 0);
    rl->addWidget(line);
    rl->addSpacing(10);
    auto* scroll = new QScrollArea(rc);
    scroll->setFrameStyle(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QString("QScrollArea { background: transparent; border: none; }"
                                  "QScrollBar:vertical { background: transparent; width: 10px; }"
                                  "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 30px; }"
                                  "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }")
                              .arg(EDGE));
    rules_ = new QWidget();
    rules_->setObjectName("rules");
    rules_->setStyleSheet("QWidget#rules { background: transparent; }");
    rules_lay_ = new QVBoxLayout(rules_);
    rules_lay_->setContentsMargins(14, 0, 14, 0);
    rules_lay_->setSpacing(3);
    scroll->setWidget(rules_);
    scroll->viewport()->setStyleSheet("background: transparent;");
    rl->addWidget(scroll, 1);
    rl->addSpacing(8);
    auto* add_row = new QHBoxLayout();
    add_row->setContentsMargins(14, 0, 14, 0);
    add_row->setSpacing(6);
    say_ = new QLineEdit(rc);
    say_->setPlaceholderText("When I say, e.g. by the way");
    ENTRY(say_, 34);
    write_ = new QLineEdit(rc);
    write_->setPlaceholderText("Write, e.g. BTW");
    ENTRY(write_, 34);
    add_ = new QPushButton("Add", rc);
    BTN(add_, Kind::quiet);
    add_->setFixedSize(76, 34);
    add_row->addWidget(say_, 1);
    add_row->addWidget(label("\u2192", F(15), DIM, rc));
    add_row->addWidget(write_, 1);
    add_row->addWidget(add_);
    rl->addLayout(add_row);
    rules_saved_ = label("", F(12), MUTED, rc);
    rules_saved_->setContentsMargins(14, 6, 14, 0);
    rl->addWidget(rules_saved_);
    page->addWidget(rc, 1);
    page->addSpacing(16);

    // Instructions.
    QFrame* ic = card(this);
    auto* il = new QVBoxLayout(ic);
    il->setContentsMargins(20, 14, 20, 14);
    il->setSpacing(0);
    il->addWidget(card_title("Instructions", ic));
    il->addSpacing(1);
    QLabel* sub = label(INSTRUCTIONS_SUB, F(12), MUTED, ic, 640);
    sub->setAlignment(Qt::AlignLeft);
    il->addWidget(sub);
    il->addSpacing(10);
    QFrame* boxc = card(ic, 8);
    auto* bl = new QVBoxLayout(boxc);
    bl->setContentsMargins(8, 6, 8, 6);
    box_ = list_box(boxc);
    box_->setFixedHeight(120);
    bl->addWidget(box_);
    il->addWidget(boxc);
    il->addSpacing(12);
    il->addLayout(save_row(ic, save_, saved_));
    page->addWidget(ic, 0);

    connect(add_, &QPushButton::clicked, this, [this] { add_rule(); });
    connect(write_, &QLineEdit::returnPressed, this, [this] { add_rule(); });
    connect(say_, &QLineEdit::returnPressed, this, [this] { write_->setFocus(); });
    connect(save_, &QPushButton::clicked, this, [this] { save_instructions(); });
    redraw_rules();
}

void RulesPage::reload_prefs() {
    box_->setPlainText(joined_lines(ready_lists(app_).value("instructions", Json::array())));
    redraw_rules();
}

void RulesPage::redraw_rules() {
    while (QLayoutItem* item = rules_lay_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    Json rules = ready_lists(app_).value("rules", Json::array());
    std::vector<Json> shown;
    if (rules.is_array())
        for (const auto& r : rules)
            if (r.is_object()) shown.push_back(r);
    if (shown.empty()) {
        auto* none = label(NO_RULES, F(13), MUTED);
        none->setProperty("rule", false);
        rules_lay_->addWidget(none);
    }
    for (const Json& r : shown) {
        auto* row = new QFrame();
        row->setObjectName("rulerow");
        row->setStyleSheet(QString("QFrame#rulerow { background: %1; border: 1px solid %2; border-radius: 8px; }")
                               .arg(BG_SIDE, LINE));
        auto* lay = new QHBoxLayout(row);
        lay->setContentsMargins(14, 4, 6, 4);
        lay->setSpacing(10);
        QLabel* say = label(QString::fromStdString(rule_part(r, "say")), F(13), TEXT, row);
        QLabel* write = label(QString::fromStdString(rule_part(r, "write")), F(13, Weight::bold), TEXT, row);
        say->setTextFormat(Qt::PlainText);
        write->setTextFormat(Qt::PlainText);
        lay->addWidget(say);
        lay->addWidget(label("\u2192", F(14), DIM, row));
        lay->addWidget(write, 1);
        auto* del = new QPushButton(row);
        del->setObjectName("ruledelete");
        del->setFixedSize(28, 26);
        del->setIcon(icon("x", MUTED, 12));
        del->setIconSize(QSize(12, 12));
        del->setCursor(Qt::PointingHandCursor);
        del->setToolTip("Delete this replacement");
        del->setStyleSheet(QString("QPushButton { background: transparent; border: none; border-radius: 6px; }"
                                   "QPushButton:hover { background: %1; }")
                               .arg(SEL));
        connect(del, &QPushButton::clicked, this, [this, r] { delete_rule(r); });
        auto* edit = new QPushButton("Edit", row);
        edit->setObjectName("ruleedit");
        BTN(edit, Kind::link, 12);
        edit->setFixedSize(44, 26);
        edit->setToolTip("Change this replacement");
        connect(edit, &QPushButton::clicked, this, [this, r] { edit_rule(r); });
        lay->addWidget(edit);
        lay->addWidget(del);
        rules_lay_->addWidget(row);
    }
    rules_lay_->addStretch(1);
}

std::vector<QPushButton*> RulesPage::edit_buttons() const {
    std::vector<QPushButton*> out;
    for (int i = 0; i < rules_lay_->count(); ++i) {
        QWidget* w = rules_lay_->itemAt(i)->widget();
        if (!w || w->property("rule").isValid()) continue;
        if (auto* b = w->findChild<QPushButton*>("ruleedit")) out.push_back(b);
    }
    return out;
}

void RulesPage::edit_rule(const Json& rule) {
    editing_ = rule;
    say_->setText(QString::fromStdString(rule_part(rule, "say")));
    write_->setText(QString::fromStdString(rule_part(rule, "write")));
    add_->setText("Save");
    write_->setFocus();
    write_->selectAll();
}

std::vector<QPushButton*> RulesPage::delete_buttons() const {
    std::vector<QPushButton*> out;
    for (int i = 0; i < rules_lay_->count(); ++i) {
        QWidget* w = rules_lay_->itemAt(i)->widget();
        if (!w || w->property("rule").isValid()) continue;
        if (auto* b = w->findChild<QPushButton*>("ruledelete")) out.push_back(b);
    }
    return out;
}

void RulesPage::add_rule() {
    std::string say = ss(say_->text().trimmed());
    std::string write = ss(write_->text().trimmed());
    if (say.empty() || write.empty()) return;
    QString said = QString::fromStdString(say).toLower();
    std::optional<Json> was = editing_;
    bool changed = change_lists(
        app_, post_, rules_saved_,
        [&](Json& prefs) {
            // A phrase has one replacement: the new one takes the place of any old one, and of the rule edited.
            Json out = rules_without(prefs, [&](const Json& r) {
                if (was && rule_part(r, "say") == rule_part(*was, "say") &&
                    rule_part(r, "write") == rule_part(*was, "write"))
                    return true;
                return QString::fromStdString(rule_part(r, "say")).toLower() == said;
            });
            out.push_back(Json{{"say", say}, {"write", write}});
            prefs["rules"] = out;
        },
        [this] { redraw_rules(); });
    if (changed) {
        say_->clear();
        write_->clear();
        editing_.reset();
        add_->setText("Add");
    }
}

void RulesPage::delete_rule(const Json& rule) {
    std::string say = rule_part(rule, "say"), write = rule_part(rule, "write");
    change_lists(
        app_, post_, rules_saved_,
        [&](Json& prefs) {
            prefs["rules"] = rules_without(
                prefs, [&](const Json& r) { return rule_part(r, "say") == say && rule_part(r, "write") == write; });
        },
        [this] { redraw_rules(); });
}

void RulesPage::save_instructions() {
    std::vector<std::string> lines = box_lines(box_->toPlainText());
    change_lists(app_, post_, saved_, [&](Json& prefs) { prefs["instructions"] = lines; });
}

}  // namespace ambrel::ui
