#include "window/history_list.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>

#include "window/style.h"

namespace ambrel::ui {

namespace {

constexpr int PAD_X = 18, PAD_Y = 10;
constexpr int ROW_ABOVE = 3, ROW_BELOW = 8;
constexpr int DAY_ABOVE = 16, DAY_BELOW = 6;
constexpr int MORE_ABOVE = 12;
// Tab stops at 32 and 80 points.
constexpr int PLACE_X = 43, TEXT_X = 107;
constexpr std::size_t MEASURE_CHUNK = 500;
constexpr int MORE_W = 28, MORE_H = 24, MORE_GAP = 8;  // the row's "more" button, right of the text
const char* const MATCH_FILL = "#fef0c7";

}  // namespace

HistoryList::HistoryList(QWidget* parent) : QAbstractScrollArea(parent) {
    day_font_ = F(13, Weight::bold);
    small_font_ = F(12);
    text_font_ = F(14);
    more_font_ = F(13);
    setObjectName("historylist");
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::PointingHandCursor);
    viewport()->setAutoFillBackground(false);
    more_.setSingleShot(true);
    more_.setInterval(0);
    connect(&more_, &QTimer::timeout, this, [this] { measure_more(); });
    setStyleSheet(QString("QAbstractScrollArea#historylist { background: %1; border: 1px solid %2; border-radius: 10px; }"
                          "QScrollBar:vertical { background: transparent; width: 10px; margin: 8px 2px 8px 0; }"
                          "QScrollBar::handle:vertical { background: %3; border-radius: 4px; min-height: 30px; }"
                          "QScrollBar::handle:vertical:hover { background: %4; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                      .arg(CARD, LINE, EDGE, DIM));
}

void HistoryList::set_lines(std::vector<HistoryLine> lines, const QString& highlight) {
    lines_ = std::move(lines);
    highlight_ = highlight;
    texts_.clear();
    texts_.reserve(lines_.size());
    for (const auto& l : lines_) texts_.push_back(QString::fromStdString(l.text));
    hover_ = -1;
    laid_width_ = -1;
    relayout();
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

int HistoryList::text_width() const {
    return std::max(80, viewport()->width() - 2 * PAD_X - TEXT_X - MORE_W - MORE_GAP);
}

namespace {

// Wraps at word boundaries (anywhere inside a word longer than the line), and at line breaks.
int lay_out(QTextLayout& layout, int width, int spacing) {
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, lines * spacing));
        ++lines;
    }
    layout.endLayout();
    return std::max(1, lines);
}

QString with_breaks(const QString& text) {
    QString t = text;
    t.replace(QChar(u'\n'), QChar::LineSeparator);
    return t;
}

}  // namespace

int HistoryList::text_height(const QString& text, int width) const {
    const QFontMetrics& fm = *text_fm_;
    // Most dictations fit on one line; only the others are laid out word by word.
    if (!text.contains('\n') && fm.horizontalAdvance(text) <= width) return fm.height();
    QTextLayout layout(with_breaks(text), text_font_);
    return lay_out(layout, width, fm.lineSpacing()) * fm.lineSpacing();
}

void HistoryList::draw_text(QPainter& p, const QString& text, QPoint at, int width) const {
    QFontMetrics fm(text_font_);
    QList<QTextLayout::FormatRange> marks;
    if (!highlight_.isEmpty())
        for (qsizetype from = text.indexOf(highlight_, 0, Qt::CaseInsensitive); from >= 0;
             from = text.indexOf(highlight_, from + highlight_.size(), Qt::CaseInsensitive)) {
            QTextLayout::FormatRange r;
            r.start = int(from);
            r.length = int(highlight_.size());
            r.format.setBackground(QColor(MATCH_FILL));
            marks.push_back(r);
        }
    if (marks.isEmpty() && !text.contains('\n') && fm.horizontalAdvance(text) <= width) {
        p.drawText(at.x(), at.y() + fm.ascent(), text);
        return;
    }
    QTextLayout layout(with_breaks(text), text_font_);
    lay_out(layout, width, fm.lineSpacing());
    layout.draw(&p, at, QVector<QTextLayout::FormatRange>(marks.begin(), marks.end()));
}

QRect HistoryList::more_button(int i) const {
    if (i < 0 || i != hover_ || std::size_t(i) >= lines_.size()) return {};
    QRect r = line_rect(i);
    int x = viewport()->width() - PAD_X - MORE_W;
    return QRect(x, r.top() + ROW_ABOVE + std::max(0, (text_fm_->height() - MORE_H) / 2), MORE_W, MORE_H);
}

int HistoryList::line_height(std::size_t i, bool exact) const {
    const QFontMetrics& fm = *text_fm_;
    switch (lines_[i].kind) {
        case HistoryLine::Kind::day:
            return DAY_ABOVE + day_h_ + DAY_BELOW;
        case HistoryLine::Kind::more:
            return MORE_ABOVE + more_h_ + ROW_BELOW;
        case HistoryLine::Kind::empty:
            return ROW_ABOVE + fm.height() + ROW_BELOW;
        case HistoryLine::Kind::row:
            break;
    }
    int w = laid_width_;
    if (exact) return ROW_ABOVE + text_height(texts_[i], w) + ROW_BELOW;
    // A guess from the text's length, until the line is measured.
    long long chars = texts_[i].size();
    long long lines = std::max(1LL, (chars * fm.averageCharWidth() + w - 1) / std::max(1, w));
    return ROW_ABOVE + int(lines) * fm.lineSpacing() + ROW_BELOW;
}

void HistoryList::measure_to(std::size_t end) {
    end = std::min(end, lines_.size());
    if (end <= measured_) return;
    for (std::size_t i = measured_; i < end; ++i) height_[i] = line_height(i, true);
    measured_ = end;
    rebuild_tops();
}

void HistoryList::rebuild_tops() {
    top_.assign(lines_.size() + 1, 0);
    int y = PAD_Y;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        top_[i] = y;
        y += height_[i];
    }
    top_[lines_.size()] = y;
    int content = y + PAD_Y;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(24);
    bar->setRange(0, std::max(0, content - viewport()->height()));
}

void HistoryList::relayout() {
    int w = text_width();
    if (w == laid_width_ && top_.size() == lines_.size() + 1) return;
    laid_width_ = w;
    text_fm_ = std::make_unique<QFontMetrics>(text_font_);
    day_h_ = QFontMetrics(day_font_).height();
    more_h_ = QFontMetrics(more_font_).height();
    height_.resize(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) height_[i] = line_height(i, false);
    measured_ = 0;
    rebuild_tops();
    // The lines in view are measured now; the rest a chunk at a time while the window is idle.
    measure_view();
    if (measured_ < lines_.size()) more_.start();
}

void HistoryList::measure_view() {
    int bottom = verticalScrollBar()->value() + viewport()->height();
    // Measuring may move the lines below; a few passes settle it.
    for (int pass = 0; pass < 4; ++pass) {
        auto it = std::upper_bound(top_.begin(), top_.end() - 1, bottom);
        std::size_t want = std::size_t(it - top_.begin()) + 1;
        if (want <= measured_) return;
        measure_to(want);
    }
}

void HistoryList::measure_more() {
    measure_to(measured_ + MEASURE_CHUNK);
    if (measured_ < lines_.size()) more_.start();
}

QRect HistoryList::line_rect(int i) const {
    if (i < 0 || std::size_t(i) >= lines_.size() || top_.size() != lines_.size() + 1) return {};
    int off = verticalScrollBar()->value();
    return QRect(0, top_[std::size_t(i)] - off, viewport()->width(), top_[std::size_t(i) + 1] - top_[std::size_t(i)]);
}

int HistoryList::line_at(QPoint pos) const {
    if (top_.size() != lines_.size() + 1 || lines_.empty()) return -1;
    int y = pos.y() + verticalScrollBar()->value();
    auto it = std::upper_bound(top_.begin(), top_.end() - 1, y);
    if (it == top_.begin()) return -1;
    int i = int(it - top_.begin()) - 1;
    return y < top_[std::size_t(i) + 1] ? i : -1;
}

void HistoryList::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    relayout();
    verticalScrollBar()->setPageStep(viewport()->height());
}

void HistoryList::scrollContentsBy(int, int) {
    viewport()->update();
}

void HistoryList::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::TextAntialiasing);
    painted_ = 0;
    if (top_.size() != lines_.size() + 1) return;
    measure_view();
    int off = verticalScrollBar()->value();
    QRect want = e->rect();
    int from_y = want.top() + off;
    // The first line that reaches into the area to paint.
    auto it = std::upper_bound(top_.begin(), top_.end() - 1, from_y);
    std::size_t i = it == top_.begin() ? 0 : std::size_t(it - top_.begin()) - 1;
    int w = viewport()->width();
    int tw = text_width();
    for (; i < lines_.size() && top_[i] - off < want.bottom() + 1; ++i) {
        ++painted_;
        const HistoryLine& l = lines_[i];
        int top = top_[i] - off;
        int h = top_[i + 1] - top_[i];
        switch (l.kind) {
            case HistoryLine::Kind::day:
                p.setFont(day_font_);
                p.setPen(QColor(TEXT));
                p.drawText(QRect(PAD_X, top + DAY_ABOVE, w - 2 * PAD_X, h - DAY_ABOVE - DAY_BELOW),
                           Qt::AlignLeft | Qt::AlignVCenter, texts_[i]);
                break;
            case HistoryLine::Kind::row: {
                if (int(i) == hover_) p.fillRect(QRect(1, top, w - 2, h), QColor(CARD_HI));
                QFontMetrics fm(text_font_);
                QFontMetrics sm(small_font_);
                int base = top + ROW_ABOVE + fm.ascent();
                p.setFont(small_font_);
                p.setPen(QColor(MUTED));
                int sy = base - sm.ascent();
                p.drawText(QRect(PAD_X, sy, PLACE_X - 2, sm.height()), Qt::AlignLeft, QString::fromStdString(l.time));
                p.drawText(QRect(PAD_X + PLACE_X, sy, TEXT_X - PLACE_X - 2, sm.height()), Qt::AlignLeft,
                           QString::fromStdString(l.place));
                p.setFont(text_font_);
                p.setPen(QColor(TEXT));
                draw_text(p, texts_[i], QPoint(PAD_X + TEXT_X, top + ROW_ABOVE), tw);
                if (int(i) == hover_) {
                    // Three dots: the row's menu, so deleting needs no right-click.
                    QRect b = more_button(int(i));
                    p.setRenderHint(QPainter::Antialiasing);
                    p.setPen(Qt::NoPen);
                    p.setBrush(QColor(LINE));
                    p.drawRoundedRect(b, 6, 6);
                    p.setBrush(QColor(MUTED));
                    for (int d : {-6, 0, 6}) p.drawEllipse(QPointF(b.center().x() + d + 0.5, b.center().y() + 0.5), 1.8, 1.8);
                    p.setRenderHint(QPainter::Antialiasing, false);
                }
                break;
            }
            case HistoryLine::Kind::more:
                p.setFont(more_font_);
                p.setPen(QColor(LINK));
                p.drawText(QRect(PAD_X, top + MORE_ABOVE, w - 2 * PAD_X, h - MORE_ABOVE - ROW_BELOW),
                           Qt::AlignLeft | Qt::AlignVCenter, texts_[i]);
                break;
            case HistoryLine::Kind::empty:
                p.setFont(text_font_);
                p.setPen(QColor(MUTED));
                p.drawText(QRect(PAD_X, top + ROW_ABOVE, w - 2 * PAD_X, h - ROW_ABOVE - ROW_BELOW),
                           Qt::AlignLeft | Qt::AlignVCenter, texts_[i]);
                break;
        }
    }
}

void HistoryList::mouseMoveEvent(QMouseEvent* e) {
    int i = line_at(e->position().toPoint());
    int now = i >= 0 && lines_[std::size_t(i)].kind == HistoryLine::Kind::row ? i : -1;
    if (now != hover_) {
        if (hover_ >= 0) viewport()->update(line_rect(hover_));
        hover_ = now;
        if (hover_ >= 0) viewport()->update(line_rect(hover_));
    }
    bool over_more = more_button(hover_).contains(e->position().toPoint());
    viewport()->setToolTip(over_more ? QString("Copy or delete") : QString());
}

void HistoryList::leaveEvent(QEvent*) {
    if (hover_ >= 0) viewport()->update(line_rect(hover_));
    hover_ = -1;
}

void HistoryList::mouseReleaseEvent(QMouseEvent* e) {
    int i = line_at(e->position().toPoint());
    if (i < 0) return;
    const HistoryLine& l = lines_[std::size_t(i)];
    if (l.kind == HistoryLine::Kind::more && e->button() == Qt::LeftButton) {
        if (on_more) on_more();
    } else if (l.kind == HistoryLine::Kind::row) {
        QRect more = more_button(i);
        if (e->button() == Qt::LeftButton && more.contains(e->position().toPoint())) {
            if (on_menu) on_menu(l.item, viewport()->mapToGlobal(more.bottomLeft() + QPoint(0, 2)));
            return;
        }
        if (e->button() == Qt::LeftButton && on_copy) on_copy(l.item);
        if (e->button() == Qt::RightButton && on_menu) on_menu(l.item, e->globalPosition().toPoint());
    }
}

}  // namespace ambrel::ui
