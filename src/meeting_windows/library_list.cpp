/*
 * Shows meetings grouped by day in a scrolling column and reports a click on one by its id. A
 * refill throws away the old widgets and builds new ones from the groups it is given, while the
 * marked id is carried across. The list owns the mark and hands it to its rows; each row combines
 * it with its own hover state to pick a fill. Alongside the widgets the list keeps the same
 * content as plain strings, before any wrapping.
 */
#include "meeting_windows/library_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include "meeting_windows/library_api.h"
#include "meeting_windows/library_text.h"
#include "meeting_windows/meeting_views.h"
#include "meetings/meeting_render.h"

namespace ambrel::meetings {

namespace {

QLabel* plain(const QString& text, const QFont& font, const char* colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setStyleSheet(QString("color: %1; background: transparent;").arg(colour));
    return l;
}

}  // namespace

LibraryRow::LibraryRow(const Json& summary, std::function<void()> on_click, QWidget* parent)
    : QFrame(parent),
      on_click_(std::move(on_click)),
      title_(title_of(summary)),
      description_(row_description(summary)) {
    setObjectName("row");
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(qs(title_));
    setAccessibleDescription(qs(description_));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(12, 8, 12, 8);
    lay->setSpacing(2);
    QFont tf = F(13);
    auto* t = plain(wrapped(qs(title_), tf, ROW_WRAP, 3), tf, TEXT, this);
    auto* d = plain(wrapped(qs(description_), F(12), ROW_WRAP, 2), F(12), MUTED, this);
    // Mouse events pass through the labels to the row, so its release handler sees clicks on the
    // text in the row's own coordinates.
    for (QLabel* l : {t, d}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    lay->addWidget(t);
    lay->addWidget(d);
    restyle();
}

void LibraryRow::set_marked(bool on) {
    if (marked_ == on) return;
    marked_ = on;
    restyle();
}

void LibraryRow::restyle() {
    // The mark wins over hover, so the open meeting's row looks the same with the pointer on it.
    const char* fill = marked_ ? SEL : hover_ ? CARD_HI : "transparent";
    setStyleSheet(QString("QFrame#row { background: %1; border-radius: 8px; }").arg(fill));
}

void LibraryRow::mouseReleaseEvent(QMouseEvent* e) {
    // The row holds the mouse from press to release, so dragging off it before letting go cancels
    // the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && on_click_) on_click_();
}

void LibraryRow::enterEvent(QEnterEvent*) {
    hover_ = true;
    restyle();
}

void LibraryRow::leaveEvent(QEvent*) {
    hover_ = false;
    restyle();
}

LibraryList::LibraryList(std::function<void(const std::string&)> on_open, QWidget* parent)
    : QScrollArea(parent), on_open_(std::move(on_open)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(
        QString("QScrollArea { background: transparent; border: none; }"
                "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 24px; }"
                "QScrollBar::handle:vertical:hover { background: %2; }"
                "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(EDGE, DIM));
    body_ = new QWidget(this);
    body_->setObjectName("listbody");
    body_->setStyleSheet("QWidget#listbody { background: transparent; }");
    lay_ = new QVBoxLayout(body_);
    lay_->setContentsMargins(0, 0, 4, 12);
    lay_->setSpacing(2);
    // The stretch takes up the spare height and keeps a short list at the top. It is a layout item
    // like the others, so fill removes it and has to add it again.
    lay_->addStretch(1);
    setWidget(body_);
    viewport()->setAutoFillBackground(false);
}

void LibraryList::fill(const DayGroups& groups, const std::string& error, bool searching) {
    while (QLayoutItem* item = lay_->takeAt(0)) {
        // Deletion waits for the event loop because a refill may be started from a row's own
        // click, and that row must outlive its handler. The layout item is no QObject and can go
        // at once.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    rows_.clear();
    texts_.clear();
    // Set aside because marked_ is cleared here and can only be applied again once the new rows
    // exist.
    std::optional<std::string> was = marked_;
    marked_.reset();
    auto add_line = [&](const std::string& text, const QFont& font, const char* colour, int wrap) {
        QLabel* l = plain(wrapped(qs(text), font, wrap, 12), font, colour, body_);
        l->setContentsMargins(12, 6, 12, 0);
        lay_->addWidget(l);
        texts_.push_back(text);
    };
    if (!error.empty()) {
        add_line(error, F(12), RED, ERROR_WRAP);
    } else if (groups.empty()) {
        if (searching) {
            add_line(NO_MATCH, F(13), MUTED, ERROR_WRAP);
        } else {
            add_line(EMPTY_LIST_1, F(13), MUTED, ERROR_WRAP);
            add_line(EMPTY_LIST_2, F(13), MUTED, ERROR_WRAP);
        }
    }
    bool first = true;
    for (const auto& [day, meetings] : groups) {
        // The loop variable hides the namespace's name, but lookup before :: skips variables, so
        // meetings::F still finds the font helper.
        QLabel* head = plain(qs(day), meetings::F(11, Weight::bold), MUTED, body_);
        head->setContentsMargins(12, first ? 4 : 14, 12, 4);
        first = false;
        lay_->addWidget(head);
        texts_.push_back(day);
        for (const auto& m : meetings) {
            // The click handler captures a copy of the id, since the groups belong to the caller
            // and may be gone by the time of a click.
            std::string id = id_of(m);
            auto* row = new LibraryRow(
                m,
                [this, id] {
                    if (on_open_) on_open_(id);
                },
                body_);
            lay_->addWidget(row);
            // If two summaries share an id, both are shown but the later row takes the entry, so
            // mark and row() reach that one.
            rows_[id] = row;
            texts_.push_back(row->title() + " | " + row->description());
        }
    }
    lay_->addStretch(1);
    if (was) mark(was);
}

void LibraryList::mark(const std::optional<std::string>& id) {
    // Visits every row, so the old mark is cleared in the same pass that sets the new one; no id
    // clears them all.
    for (auto& [key, row] : rows_) row->set_marked(id && key == *id);
    // Kept even when no row has this id. A meeting that a search filters out is therefore marked
    // again by the next fill that lists it.
    marked_ = id;
}

LibraryRow* LibraryList::row(const std::string& id) const {
    auto it = rows_.find(id);
    return it == rows_.end() ? nullptr : it->second;
}

}  // namespace ambrel::meetings
