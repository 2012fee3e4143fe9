#include "window/home.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <QVBoxLayout>

#include "window/icons.h"
#include "window/style.h"

namespace ambrel::ui {

namespace {

const QString DOT = QString::fromUtf8("\u25cf");

}  // namespace

HomePage::HomePage(std::function<void()> copy_last, QWidget* parent) : QWidget(parent) {
    auto* page = page_column(this);
    header(page, "Home",
           "Hold the keys and talk; let go and the words land at your cursor. Double-tap the keys to go "
           "hands-free.");

    // The status card.
    QFrame* status = card(this);
    auto* srow = new QHBoxLayout(status);
    srow->setContentsMargins(20, 14, 20, 14);
    srow->setSpacing(0);
    state_dot_ = label(DOT, F(13), DIM, status);
    state_dot_->setFixedWidth(14);
    state_text_ = label("", F(14, Weight::bold), TEXT, status);
    hint_ = label("", F(12), MUTED, status);
    srow->addWidget(state_dot_);
    srow->addSpacing(8);
    srow->addWidget(state_text_);
    srow->addStretch(1);
    srow->addWidget(hint_);
    page->addWidget(status);
    page->addSpacing(16);

    // Four figures in one row.
    auto* figures = new QHBoxLayout();
    figures->setSpacing(12);
    const char* names[4][2] = {{"Words today", "dictated"},
                               {"Dictations today", "hold-and-talk"},
                               {"Time saved today", "vs. typing at 40 wpm"},
                               {"Words all time", "since day one"}};
    for (int i = 0; i < 4; ++i) {
        QFrame* c = card(this);
        auto* col = new QVBoxLayout(c);
        col->setContentsMargins(18, 14, 18, 14);
        col->setSpacing(2);
        col->addWidget(label(names[i][0], F(12), MUTED, c));
        figures_[std::size_t(i)] = label("0", F(26, Weight::bold), TEXT, c);
        col->addWidget(figures_[std::size_t(i)]);
        col->addWidget(label(names[i][1], F(11), DIM, c));
        figures->addWidget(c, 1);
    }
    page->addLayout(figures);
    page->addSpacing(16);

    // The last dictation.
    QFrame* last = card(this);
    auto* lcol = new QVBoxLayout(last);
    lcol->setContentsMargins(20, 14, 20, 14);
    lcol->setSpacing(8);
    auto* title_row = new QHBoxLayout();
    title_row->setSpacing(0);
    title_row->addWidget(card_title("Last dictation", last));
    title_row->addSpacing(10);
    last_time_ = label("", F(12), DIM, last);
    title_row->addWidget(last_time_);
    title_row->addStretch(1);
    copy_ = new QPushButton("Copy", last);
    BTN(copy_, Kind::quiet, 12);
    copy_->setFixedSize(76, 28);
    copy_->setIcon(icon("copy", TEXT, 14));
    copy_->setIconSize(QSize(14, 14));
    connect(copy_, &QPushButton::clicked, this, [copy_last] {
        if (copy_last) copy_last();
    });
    title_row->addWidget(copy_);
    lcol->addLayout(title_row);
    last_ = new QTextEdit(last);
    last_->setReadOnly(true);
    last_->setFont(F(14));
    last_->setFixedHeight(LAST_BOX_MAX);
    last_->setFrameStyle(QFrame::NoFrame);
    last_->setWordWrapMode(QTextOption::WordWrap);
    last_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    last_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    last_->setStyleSheet(
        QString("QTextEdit { background: transparent; color: %1; border: none; }").arg(TEXT));
    last_->document()->setDocumentMargin(0);
    lcol->addWidget(last_);
    page->addWidget(last);
    page->addSpacing(16);

    // The engines.
    QFrame* engines = card(this);
    auto* ecol = new QVBoxLayout(engines);
    ecol->setContentsMargins(20, 14, 20, 14);
    ecol->setSpacing(10);
    ecol->addWidget(card_title("Engines", engines));
    const char* rows[3][2] = {
        {"Ambrel server", "Hears the words, tidies them, and applies your rules, in one step."},
        {"AI cleanup", "Fixes wording, lists, and self-corrections."},
        {"Offline typing", "Local Whisper when the internet is down."}};
    for (int i = 0; i < 3; ++i) {
        auto* row = new QHBoxLayout();
        row->setSpacing(0);
        QLabel* dot = label(DOT, F(11), DIM, engines);
        dot->setFixedWidth(12);
        dot->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        engine_dots_[std::size_t(i)] = dot;
        QLabel* name = label(rows[i][0], F(13), TEXT, engines);
        name->setFixedWidth(160);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        engine_names_[std::size_t(i)] = name;
        // What it does, and under it what is the case now.
        auto* text = new QVBoxLayout();
        text->setSpacing(1);
        text->addWidget(label(rows[i][1], F(12), MUTED, engines));
        QLabel* now = label("", F(12), DIM, engines);
        now->setTextFormat(Qt::PlainText);
        engine_status_[std::size_t(i)] = now;
        text->addWidget(now);
        row->addWidget(dot, 0, Qt::AlignTop);
        row->addSpacing(6);
        row->addWidget(name, 0, Qt::AlignTop);
        row->addLayout(text, 1);
        ecol->addLayout(row);
    }
    page->addWidget(engines);
    page->addStretch(1);
}

void HomePage::show_state(const StateLook& look, const std::string& hint) {
    set_colour(state_dot_, look.colour.c_str());
    state_text_->setText(qs(look.text));
    hint_->setText(qs(hint));
}

void HomePage::show_figures(const HomeFigures& f) {
    figures_[0]->setText(qs(f.words_today));
    figures_[1]->setText(qs(f.dictations_today));
    figures_[2]->setText(qs(f.time_saved));
    figures_[3]->setText(qs(f.words_all));
    if (last_->toPlainText() != qs(f.last_text)) last_->setPlainText(qs(f.last_text));
    last_time_->setText(qs(f.last_time));
    // Nothing to copy before the first dictation.
    copy_->setVisible(f.last_text != NOTHING_YET);
    fit_last_box();
}

void HomePage::fit_last_box() {
    // As tall as the words, up to four lines: a short dictation leaves no empty card.
    QTextDocument* doc = last_->document();
    doc->setTextWidth(std::max(100, last_->width()));
    int line = QFontMetrics(last_->font()).lineSpacing();
    int h = std::clamp(int(std::ceil(doc->size().height())), line, LAST_BOX_MAX);
    if (last_->height() != h) last_->setFixedHeight(h);
}

void HomePage::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    fit_last_box();
}

void HomePage::show_engines(const std::array<EngineLine, 3>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        set_colour(engine_dots_[i], lines[i].colour.c_str());
        engine_status_[i]->setText(qs(capitalised(lines[i].text)));
        set_colour(engine_status_[i], lines[i].colour == RED ? AMBER : DIM);
        for (QLabel* l : {engine_dots_[i], engine_names_[i], engine_status_[i]}) l->setToolTip(qs(lines[i].tip));
    }
}

}  // namespace ambrel::ui
