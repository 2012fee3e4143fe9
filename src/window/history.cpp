#include "window/history.h"

#include <QAction>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cstdio>

#include "window/icons.h"
#include "window/style.h"

namespace ambrel::ui {

namespace {

std::string date_text(const LocalTime& t) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", t.year, t.month, t.day);
    return b;
}

}  // namespace

HistoryPage::HistoryPage(const App& app, Post post, QWidget* parent)
    : QWidget(parent), app_(app), post_(std::move(post)) {
    auto* page = page_column(this);

    auto* top = new QHBoxLayout();
    top->addWidget(label("History", F(22, Weight::bold), TEXT), 0, Qt::AlignVCenter);
    top->addStretch(1);
    matches_ = label("", F(12), MUTED, this);
    top->addWidget(matches_, 0, Qt::AlignVCenter);
    top->addSpacing(10);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText("Search");
    ENTRY(search_, 34);
    search_->setFixedWidth(240);
    search_->addAction(QIcon(icon("search", DIM, 14)), QLineEdit::LeadingPosition);
    search_->setClearButtonEnabled(true);
    top->addWidget(search_, 0, Qt::AlignVCenter);
    page->addLayout(top);
    page->addSpacing(4);
    hint_ = label(unbroken_hyphens(HISTORY_HINT), F(13), MUTED, this, 660);
    hint_->setAlignment(Qt::AlignLeft);
    page->addWidget(hint_);
    page->addSpacing(16);
    list_ = new HistoryList(this);
    page->addWidget(list_, 1);

    delay_.setSingleShot(true);
    delay_.setInterval(SEARCH_DELAY_MS);
    connect(&delay_, &QTimer::timeout, this, [this] { refresh_history(); });
    // Each key restarts the wait, so quick typing draws once.
    connect(search_, &QLineEdit::textChanged, this, [this] { delay_.start(); });
    list_->on_copy = [this](std::size_t n) { copy_item(n); };
    list_->on_menu = [this](std::size_t n, QPoint at) { open_menu(n, at); };
    list_->on_more = [this] { show_more(); };
}

void HistoryPage::refresh_history() {
    delay_.stop();
    std::string search = search_text(search_->text().toStdString());
    std::string state = app_.account_state();
    long long now = app_.now_ms();
    HistoryKey key{app_.history_version ? app_.history_version() : 0, search, limit_, date_text(local_time(now)),
                   state};
    if (key_ && *key_ == key && app_.history_version) return;
    key_ = key;
    ++redraws_;
    std::vector<Json> all;
    if (state == "ready") all = app_.read_history(std::nullopt);
    HistoryView view = history_view(all, search, limit_, now);
    rows_ = std::move(view.items);
    matches_->setText(QString::fromStdString(matches_text(search, view.matches)));
    list_->set_lines(std::move(view.lines), QString::fromStdString(search));
}

void HistoryPage::copy_item(std::size_t n) {
    if (n >= rows_.size()) return;
    try {
        app_.copy_text(rows_[n].value("text", ""));
        flash(hint_, "Copied.");
    } catch (const std::exception& e) {
        flash(hint_, QString::fromStdString("Couldn't copy: " + error_text(e.what(), 60)));
    }
}

void HistoryPage::delete_item(std::size_t n) {
    if (n >= rows_.size() || !app_.delete_history) return;
    std::string cid = rows_[n].value("cid", "");
    auto del = app_.delete_history;
    QPointer<HistoryPage> self(this);
    on_worker<std::string>(
        post_,
        [del, cid]() -> std::string {
            return del(cid) ? "Deleted." : "";
        },
        [self](std::string said) {
            if (!self) return;
            if (!said.empty()) flash(self->hint_, QString::fromStdString(said));
            self->forget_key();
            self->refresh_history();
        },
        [](const std::string& e) { return "Couldn't delete: " + error_text(e, 60); });
}

void HistoryPage::show_more() {
    limit_ += MORE_ROWS;
    refresh_history();
}

void HistoryPage::open_menu(std::size_t n, QPoint global) {
    if (menu_) menu_->close();
    auto* m = new QMenu(this);
    m->setAttribute(Qt::WA_DeleteOnClose);
    m->setTearOffEnabled(false);
    m->setFont(F(13));
    m->setStyleSheet(QString("QMenu { background: %1; color: %2; border: none; padding: 4px; }"
                             "QMenu::item { padding: 6px 18px; border-radius: 6px; }"
                             "QMenu::item:selected { background: %3; color: %2; }")
                         .arg(CARD, TEXT, CARD_HI));
    m->addAction("Copy", this, [this, n] { copy_item(n); });
    m->addAction("Delete", this, [this, n] { delete_item(n); });
    menu_ = m;
    m->popup(global);
}

}  // namespace ambrel::ui
