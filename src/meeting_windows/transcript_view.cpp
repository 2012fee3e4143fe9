// The transcript view. Turns are measured once at the current width and kept with their tops, so a
// new line, a partial line or a rename changes only the last turn (or nothing) and a paint draws only
// the turns inside the view. A whole record, or a new width, measures the turns in view at once and
// the rest a chunk at a time while the window is idle.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "meeting_windows/meeting_views.h"
#include "meeting_windows/transcript_access.h"
#include "meeting_windows/views_tools.h"
#include "meetings/meeting_render.h"

namespace ambrel::meetings {

namespace {

constexpr int PAD_X = 8, PAD_Y = 6;
constexpr int TURN_GAP = 12;
constexpr int HEAD_GAP = 2;
constexpr int CIRCLE_CLEAR = 8;
constexpr int PARTIAL_GAP = 8;
constexpr const char* SELECTION = "#dcd5fb";
constexpr int MEASURE_CHUNK = 200;  // turns measured per idle turn of the event loop

std::string str_of(const Json& j, const char* key) {
    if (!j.is_object()) return "";
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}
double num_of(const Json& j, const char* key) {
    if (!j.is_object()) return 0;
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : 0;
}
std::optional<long long> id_of(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("id");
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<long long>();
}

std::unique_ptr<QTextLayout> lay_out(const QString& text, const QFont& font, int width, int line_h) {
    auto lay = std::make_unique<QTextLayout>(text, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    lay->setTextOption(opt);
    lay->setCacheEnabled(true);
    lay->beginLayout();
    int y = 0;
    for (;;) {
        QTextLine line = lay->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line_h;
    }
    lay->endLayout();
    return lay;
}

int height_of(const QString& text, const QFont& font, int width, int line_h) {
    if (text.isEmpty()) return 0;
    return lay_out(text, font, width, line_h)->lineCount() * line_h;
}

}  // namespace

struct TranscriptView::TurnRec {
    std::string who;
    std::string fallback;  // the first line's own name
    double at = 0, last_at = 0;
    QString text;
    std::optional<long long> id;  // the first line's
    std::size_t first_line = 0;   // index in the lines
    int text_h = 0;
    bool exact = false;  // text_h measured at the current width, not guessed
};

TranscriptView::TranscriptView(QWidget* parent, OnRename on_rename, std::string empty)
    : QAbstractScrollArea(parent), on_rename_(std::move(on_rename)), empty_(std::move(empty)) {
    install_transcript_access();
    viewport()->setMouseTracking(true);  // the pointer changes over a name, which can be renamed
    partial_ = {{"me", ""}, {"them", ""}};
    name_font_ = PT(10, Weight::bold);
    time_font_ = PT(9);
    text_font_ = PT(10);
    partial_font_ = PT(10, Weight::normal, true);
    empty_font_ = PT(10);
    QFontMetrics nf(name_font_), tf(text_font_);
    circle_px_ = std::max(16, nf.height() + 2);
    head_h_ = std::max(circle_px_, nf.height());
    line_h_ = tf.lineSpacing() + 2;
    avg_char_ = std::max(1, tf.averageCharWidth());
    more_.setSingleShot(true);
    more_.setInterval(0);
    connect(&more_, &QTimer::timeout, this, [this] { measure_more(); });
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    setStyleSheet(QString("QAbstractScrollArea { background: transparent; border: none; }") +
                  scrollbar_style());
    verticalScrollBar()->setSingleStep(line_h_ * 3);
    setAccessibleName("Transcript");
    access_timer_.setSingleShot(true);
    access_timer_.setInterval(250);
    connect(&access_timer_, &QTimer::timeout, this, [this] { send_access_update(); });
    update_range(true);
}

TranscriptView::~TranscriptView() = default;

std::string TranscriptView::name_of(const std::string& who, const std::string& fallback) const {
    auto it = names_.find(who);
    if (it != names_.end() && !it->second.empty()) return it->second;
    return plain_name(who, fallback);
}

std::optional<std::size_t> TranscriptView::name_hit(QPoint at) const {
    auto i = turn_at_y(at.y() + verticalScrollBar()->value());
    if (!i || *i >= turns_.size()) return std::nullopt;
    int y = top_[*i] - verticalScrollBar()->value();
    QRect circle_box(PAD_X, y + (head_h_ - circle_px_) / 2, circle_px_, circle_px_);
    if (circle_box.contains(at) || name_rect(int(*i)).contains(at)) return i;
    return std::nullopt;
}

bool TranscriptView::viewportEvent(QEvent* e) {
    // A name says how to rename it, and the pointer shows it is a control.
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        if (auto i = name_hit(help->pos()); i && on_rename_) {
            const TurnRec& t = *turns_[*i];
            QToolTip::showText(help->globalPos(), qs("Double-click to rename " + name_of(t.who, t.fallback)), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

int TranscriptView::text_left() const {
    return PAD_X + circle_px_ + CIRCLE_CLEAR;
}

int TranscriptView::text_room() const {
    return std::max(40, viewport()->width() - text_left() - PAD_X);
}

void TranscriptView::measure(std::size_t i) {
    TurnRec& t = *turns_[i];
    t.text_h = height_of(t.text, text_font_, text_room(), line_h_);
    if (!t.exact) --guessed_;
    t.exact = true;
    ++measured_;
}

void TranscriptView::guess(std::size_t i) {
    TurnRec& t = *turns_[i];
    if (t.exact) ++guessed_;
    t.exact = false;
    long long room = text_room();
    long long chars = t.text.size();
    long long lines = chars == 0 ? 0 : std::max(1LL, (chars * avg_char_ + room - 1) / room);
    t.text_h = int(lines) * line_h_;
}

TranscriptView::Anchor TranscriptView::hold() const {
    Anchor a;
    a.follow = following();
    int value = verticalScrollBar()->value();
    if (auto t = turn_at_y(value)) {
        // The first head in view stays where it is on screen.
        std::size_t i = *t;
        if (top_[i] < value && i + 1 < turns_.size()) ++i;
        a.turn = i;
        a.offset = value - top_[i];
    }
    return a;
}

void TranscriptView::keep(const Anchor& a) {
    update_range(a.follow);
    if (!a.follow && a.turn < turns_.size()) verticalScrollBar()->setValue(top_[a.turn] + a.offset);
}

void TranscriptView::measure_view() {
    if (guessed_ == 0 || turns_.empty()) return;
    Anchor a = hold();
    int view_h = std::max(1, viewport()->height());
    bool changed = false;
    if (a.follow) {
        // From the end up, until a screen and a half is measured.
        int covered = 0;
        for (std::size_t i = turns_.size(); i-- > 0 && covered < view_h * 3 / 2;) {
            if (!turns_[i]->exact) {
                measure(i);
                changed = true;
            }
            covered += head_h_ + HEAD_GAP + turns_[i]->text_h + TURN_GAP;
        }
    } else {
        int value = verticalScrollBar()->value();
        std::size_t from = turn_at_y(value).value_or(0);
        int covered = top_[from] - value;
        for (std::size_t i = from; i < turns_.size() && covered < view_h * 3 / 2; ++i) {
            if (!turns_[i]->exact) {
                measure(i);
                changed = true;
            }
            covered += head_h_ + HEAD_GAP + turns_[i]->text_h + TURN_GAP;
        }
    }
    if (changed) {
        retop(0);
        keep(a);
    }
    if (guessed_ > 0 && !more_.isActive()) more_.start();
}

void TranscriptView::measure_more() {
    if (guessed_ == 0) return;
    Anchor a = hold();
    int done = 0;
    if (scan_ > turns_.size()) scan_ = turns_.size();
    for (int round = 0; round < 2 && done < MEASURE_CHUNK && guessed_ > 0; ++round) {
        while (scan_ > 0 && done < MEASURE_CHUNK) {
            --scan_;
            if (!turns_[scan_]->exact) {
                measure(scan_);
                ++done;
            }
        }
        if (scan_ == 0 && guessed_ > 0) scan_ = turns_.size();  // newer turns were guessed meanwhile
    }
    retop(0);
    keep(a);
    if (guessed_ > 0) more_.start();
}

void TranscriptView::retop(std::size_t from) {
    top_.resize(turns_.size() + 1);
    if (from == 0) top_[0] = PAD_Y;
    for (std::size_t i = from; i < turns_.size(); ++i)
        top_[i + 1] = top_[i] + head_h_ + HEAD_GAP + turns_[i]->text_h + TURN_GAP;
}

int TranscriptView::partial_top() const {
    return turns_.empty() ? PAD_Y : top_.back() - TURN_GAP + PARTIAL_GAP;
}

QString TranscriptView::partial_text() const {
    QString out;
    for (const char* side : {"them", "me"}) {
        auto it = partial_.find(side);
        if (it == partial_.end() || it->second.empty()) continue;
        if (!out.isEmpty()) out += "  ";
        out += qs(it->second);
    }
    if (!out.isEmpty()) out += QString::fromUtf8(" …");
    return out;
}

int TranscriptView::content_height() const {
    QString partial = partial_text();
    if (turns_.empty() && partial.isEmpty())
        return PAD_Y * 2 + height_of(qs(empty_), empty_font_, viewport()->width() - 2 * PAD_X, line_h_);
    int end = turns_.empty() ? PAD_Y : top_.back() - TURN_GAP;
    if (!partial.isEmpty()) end = partial_top() + partial_h_;
    return end + PAD_Y;
}

bool TranscriptView::following() const {
    if (!laid_out_) return true;
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() >= bar->maximum() - line_h_;
}

void TranscriptView::update_range(bool follow) {
    QString partial = partial_text();
    partial_h_ = partial.isEmpty()
                     ? 0
                     : height_of(partial, partial_font_,
                                 std::max(40, viewport()->width() - text_left() - PAD_X), line_h_);
    QScrollBar* bar = verticalScrollBar();
    int view_h = viewport()->height();
    bar->setPageStep(view_h);
    bar->setRange(0, std::max(0, content_height() - view_h));
    if (follow) bar->setValue(bar->maximum());
    viewport()->update();
    notify_accessibility();
}

void TranscriptView::append_line(const Json& line, bool now) {
    std::string who = str_of(line, "who");
    double at = num_of(line, "at");
    QString text = qs(str_of(line, "text"));
    if (!turns_.empty()) {
        TurnRec& last = *turns_.back();
        if (last.who == who && at - last.last_at < JOIN_SECS) {
            if (!text.isEmpty()) last.text += (last.text.isEmpty() ? "" : " ") + text;
            last.last_at = at;
            if (now || last.exact)
                measure(turns_.size() - 1);
            else
                guess(turns_.size() - 1);
            retop(turns_.size() - 1);
            return;
        }
    }
    auto t = std::make_unique<TurnRec>();
    t->who = who;
    t->fallback = str_of(line, "name");
    t->at = t->last_at = at;
    t->text = text;
    t->id = id_of(line);
    t->first_line = lines_.size() - 1;
    turns_.push_back(std::move(t));
    ++guessed_;  // a new turn starts unmeasured
    if (now)
        measure(turns_.size() - 1);
    else
        guess(turns_.size() - 1);
    retop(turns_.size() - 1);
}

void TranscriptView::rebuild() {
    anchor_.reset();
    focus_.reset();
    turns_.clear();
    guessed_ = 0;
    top_.assign(1, PAD_Y);
    Json all = std::move(lines_);
    lines_ = Json::array();
    for (auto& l : all) {
        lines_.push_back(std::move(l));
        append_line(lines_.back(), false);
    }
    scan_ = turns_.size();
}

void TranscriptView::render(const Json& lines, const std::map<std::string, std::string>& names,
                            const std::optional<std::string>& empty) {
    bool follow = following();
    int keep = verticalScrollBar()->value();
    if (empty) empty_ = *empty;
    lines_ = lines.is_array() ? lines : Json::array();
    for (const auto& [k, v] : names) names_[k] = v;
    rebuild();
    update_range(follow);
    if (!follow) verticalScrollBar()->setValue(keep);
    measure_view();
}

void TranscriptView::add(const Json& line) {
    bool follow = following();
    std::string who = str_of(line, "who");
    partial_[who == "me" ? "me" : "them"] = "";
    std::string name = str_of(line, "name");
    if (!name.empty()) names_[who] = name;
    lines_.push_back(line);
    append_line(lines_.back());
    update_range(follow);
}

void TranscriptView::show_partial(const std::string& who, const std::string& text) {
    bool follow = following();
    partial_[who == "me" ? "me" : "them"] = text;
    update_range(follow);
}

void TranscriptView::drop(long long id) {
    std::size_t at = lines_.size();
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (id_of(lines_[i]) == id) {
            at = i;
            break;
        }
    if (at == lines_.size()) return;
    bool follow = following();
    int keep = verticalScrollBar()->value();
    // Only the turns from the one holding the line onwards are drawn again.
    std::size_t turn = turns_.size();
    while (turn > 0 && turns_[turn - 1]->first_line > at) --turn;
    if (turn > 0) --turn;
    std::size_t from_line = turn < turns_.size() ? turns_[turn]->first_line : at;
    turns_.resize(turn);
    top_.resize(turn + 1);
    lines_.erase(lines_.begin() + std::ptrdiff_t(at));
    Json tail = Json::array();
    for (std::size_t i = from_line; i < lines_.size(); ++i) tail.push_back(std::move(lines_[i]));
    lines_.erase(lines_.begin() + std::ptrdiff_t(from_line), lines_.end());
    for (auto& l : tail) {
        lines_.push_back(std::move(l));
        append_line(lines_.back(), false);
    }
    scan_ = turns_.size();
    anchor_.reset();
    focus_.reset();
    update_range(follow);
    if (!follow) verticalScrollBar()->setValue(keep);
    measure_view();
}

void TranscriptView::rename(const std::string& who, const std::string& name) {
    names_[who] = name;
    viewport()->update();
    notify_accessibility();
}

std::string TranscriptView::text() const {
    return transcript_text(lines_,
                           [this](const std::string& w, const std::string& n) { return name_of(w, n); });
}

QString TranscriptView::accessible_text() const {
    if (access_dirty_) {
        access_text_ = qs(text());
        QString partial = partial_text();
        if (!partial.isEmpty()) access_text_ += (access_text_.isEmpty() ? "" : "\n") + partial;
        if (access_text_.isEmpty()) access_text_ = qs(empty_);
        access_dirty_ = false;
    }
    return access_text_;
}

void TranscriptView::notify_accessibility() {
    access_dirty_ = true;
    if (QAccessible::isActive() && !access_timer_.isActive()) access_timer_.start();
}

void TranscriptView::send_access_update() {
    QString now = accessible_text();
    int same = 0;
    int limit = int(std::min(now.size(), access_sent_.size()));
    while (same < limit && now[same] == access_sent_[same]) ++same;
    QAccessibleTextUpdateEvent ev(this, same, access_sent_.mid(same), now.mid(same));
    access_sent_ = now;
    QAccessible::updateAccessibility(&ev);
}

void TranscriptView::relayout_all() {
    // The turns in view are measured at once, the rest guessed and measured while the window is idle;
    // the turn at the top of the view stays where it is.
    Anchor a = hold();
    laid_width_ = viewport()->width();
    for (std::size_t i = 0; i < turns_.size(); ++i) guess(i);
    scan_ = turns_.size();
    retop(0);
    keep(a);
    measure_view();
}

void TranscriptView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    if (viewport()->width() != laid_width_) {
        relayout_all();
    } else {
        update_range(following());
    }
    if (viewport()->width() > 0 && viewport()->height() > 0) laid_out_ = true;
}

void TranscriptView::scrollContentsBy(int, int) {
    viewport()->update();
}

std::optional<std::size_t> TranscriptView::turn_at_y(int y) const {
    if (turns_.empty()) return std::nullopt;
    auto it = std::upper_bound(top_.begin(), top_.end() - 1, y);
    if (it == top_.begin()) return 0;
    return std::size_t(it - top_.begin() - 1);
}

QRect TranscriptView::name_rect(int turn) const {
    if (turn < 0 || std::size_t(turn) >= turns_.size()) return {};
    const TurnRec& t = *turns_[std::size_t(turn)];
    int y = top_[std::size_t(turn)] - verticalScrollBar()->value();
    QFontMetrics nf(name_font_), tf(time_font_);
    int room = std::max(20, viewport()->width() - text_left() - PAD_X -
                                tf.horizontalAdvance(QString::fromUtf8("  ·  ") + qs(clock(t.at))));
    QString name = nf.elidedText(qs(name_of(t.who, t.fallback)), Qt::ElideRight, room);
    return QRect(text_left(), y, nf.horizontalAdvance(name), head_h_);
}

QRect TranscriptView::text_rect(int turn) const {
    if (turn < 0 || std::size_t(turn) >= turns_.size()) return {};
    const TurnRec& t = *turns_[std::size_t(turn)];
    int y = top_[std::size_t(turn)] - verticalScrollBar()->value() + head_h_ + HEAD_GAP;
    return QRect(text_left(), y, text_room(), t.text_h);
}

void TranscriptView::paintEvent(QPaintEvent*) {
    measure_view();
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int y0 = verticalScrollBar()->value();
    const int view_h = viewport()->height();
    painted_ = 0;
    QString partial = partial_text();
    if (turns_.empty() && partial.isEmpty()) {
        auto lay = lay_out(qs(empty_), empty_font_, viewport()->width() - 2 * PAD_X, line_h_);
        p.setPen(QColor(MUTED));
        lay->draw(&p, QPointF(PAD_X, PAD_Y - y0));
        return;
    }
    QFontMetrics nf(name_font_), tf(time_font_);
    std::optional<Pos> from, to;
    if (anchor_ && focus_ && !(*anchor_ == *focus_)) {
        from = std::min(*anchor_, *focus_);
        to = std::max(*anchor_, *focus_);
    }
    std::size_t i = turn_at_y(y0).value_or(0);
    for (; i < turns_.size() && top_[i] < y0 + view_h; ++i) {
        const TurnRec& t = *turns_[i];
        int y = top_[i] - y0;
        std::string shown = name_of(t.who, t.fallback);
        AvatarColours c = avatar_colours(t.who);
        std::string letter = initial(shown);
        std::string key = letter + "\n" + c.fill + c.ink;
        auto it = circles_.find(key);
        if (it == circles_.end()) it = circles_.emplace(key, circle(letter, c.fill, c.ink, circle_px_)).first;
        p.drawPixmap(QPoint(PAD_X, y + (head_h_ - circle_px_) / 2), it->second);
        QString time = QString::fromUtf8("  ·  ") + qs(clock(t.at));
        int room = std::max(20, viewport()->width() - text_left() - PAD_X - tf.horizontalAdvance(time));
        QString name = nf.elidedText(qs(shown), Qt::ElideRight, room);
        int base = y + (head_h_ + nf.ascent() - nf.descent()) / 2;
        p.setFont(name_font_);
        p.setPen(QColor(TEXT));
        p.drawText(QPoint(text_left(), base), name);
        p.setFont(time_font_);
        p.setPen(QColor(DIM));
        p.drawText(QPoint(text_left() + nf.horizontalAdvance(name), base), time);
        if (!t.text.isEmpty()) {
            auto lay = lay_out(t.text, text_font_, text_room(), line_h_);
            QList<QTextLayout::FormatRange> sel;
            if (from && int(i) >= from->turn && int(i) <= to->turn) {
                int a = int(i) == from->turn ? from->at : 0;
                int b = int(i) == to->turn ? to->at : int(t.text.size());
                if (b > a) {
                    QTextLayout::FormatRange r;
                    r.start = a;
                    r.length = b - a;
                    r.format.setBackground(QColor(SELECTION));
                    r.format.setForeground(QColor(TEXT));
                    sel.push_back(r);
                }
            }
            p.setPen(QColor(BODY));
            lay->draw(&p, QPointF(text_left(), y + head_h_ + HEAD_GAP), sel);
        }
        ++painted_;
    }
    if (!partial.isEmpty()) {
        int y = partial_top() - y0;
        if (y < view_h) {
            auto lay = lay_out(partial, partial_font_,
                               std::max(40, viewport()->width() - text_left() - PAD_X), line_h_);
            p.setPen(QColor(DIM));
            lay->draw(&p, QPointF(text_left(), y));
        }
    }
}

std::optional<TranscriptView::Pos> TranscriptView::pos_at(QPoint vp, bool text_only) const {
    if (turns_.empty()) return std::nullopt;
    int y = vp.y() + verticalScrollBar()->value();
    if (y < top_[0]) return text_only ? std::nullopt : std::optional<Pos>(Pos{0, 0});
    std::size_t i = *turn_at_y(y);
    const TurnRec& t = *turns_[i];
    int text_top = top_[i] + head_h_ + HEAD_GAP;
    int text_end = text_top + t.text_h;
    bool in_text =
        y >= text_top && y < text_end && vp.x() >= text_left() && vp.x() < text_left() + text_room();
    if (text_only && !in_text) return std::nullopt;
    if (y < text_top) return Pos{int(i), 0};
    if (y >= text_end) return Pos{int(i), int(t.text.size())};
    auto lay = lay_out(t.text, text_font_, text_room(), line_h_);
    int line = std::clamp((y - text_top) / line_h_, 0, lay->lineCount() - 1);
    int at = lay->lineAt(line).xToCursor(vp.x() - text_left());
    return Pos{int(i), std::clamp(at, 0, int(t.text.size()))};
}

void TranscriptView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
    setFocus(Qt::MouseFocusReason);
    auto pos = pos_at(e->position().toPoint(), false);
    anchor_ = focus_ = pos;
    selecting_ = bool(pos);
    viewport()->update();
}

void TranscriptView::mouseMoveEvent(QMouseEvent* e) {
    if (!selecting_) {
        bool on_name = on_rename_ && name_hit(e->position().toPoint()).has_value();
        viewport()->setCursor(on_name ? Qt::PointingHandCursor : Qt::IBeamCursor);
        return;
    }
    QPoint at = e->position().toPoint();
    QScrollBar* bar = verticalScrollBar();
    if (at.y() < 0) bar->setValue(bar->value() - line_h_);
    if (at.y() > viewport()->height()) bar->setValue(bar->value() + line_h_);
    if (auto pos = pos_at(at, false)) focus_ = pos;
    viewport()->update();
}

void TranscriptView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    selecting_ = false;
    std::string sel = selected_text();
    if (!sel.empty() && QApplication::clipboard()->supportsSelection())
        QApplication::clipboard()->setText(qs(sel), QClipboard::Selection);
}

void TranscriptView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    QPoint at = e->position().toPoint();
    for (std::size_t i = turn_at_y(at.y() + verticalScrollBar()->value()).value_or(turns_.size());
         i < turns_.size(); i = turns_.size()) {
        const TurnRec& t = *turns_[i];
        int y = top_[i] - verticalScrollBar()->value();
        QRect circle_box(PAD_X, y + (head_h_ - circle_px_) / 2, circle_px_, circle_px_);
        if (circle_box.contains(at) || name_rect(int(i)).contains(at)) {
            anchor_.reset();
            focus_.reset();
            viewport()->update();
            if (on_rename_) on_rename_(t.who, name_of(t.who, t.fallback), t.id);
            return;
        }
    }
    // On the words: select the word, as any text would.
    if (auto pos = pos_at(at, true)) {
        const QString& text = turns_[std::size_t(pos->turn)]->text;
        QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
        words.setPosition(std::min(pos->at, int(text.size())));
        int start = words.isAtBoundary() && pos->at < text.size() ? pos->at : int(words.toPreviousBoundary());
        words.setPosition(std::min(pos->at, int(text.size())));
        int end = int(words.toNextBoundary());
        if (start < 0) start = 0;
        if (end < 0) end = int(text.size());
        anchor_ = Pos{pos->turn, start};
        focus_ = Pos{pos->turn, end};
        selecting_ = false;
        viewport()->update();
    }
}

std::string TranscriptView::selected_text() const {
    if (!anchor_ || !focus_ || *anchor_ == *focus_) return "";
    Pos a = std::min(*anchor_, *focus_), b = std::max(*anchor_, *focus_);
    if (a.turn == b.turn) return ss(turns_[std::size_t(a.turn)]->text.mid(a.at, b.at - a.at));
    std::string out;
    for (int i = a.turn; i <= b.turn; ++i) {
        const TurnRec& t = *turns_[std::size_t(i)];
        int from = i == a.turn ? a.at : 0;
        int to = i == b.turn ? b.at : int(t.text.size());
        if (!out.empty()) out += "\n";
        out += "[" + clock(t.at) + "] " + name_of(t.who, t.fallback) + ": " + ss(t.text.mid(from, to - from));
    }
    return out;
}

void TranscriptView::select_all() {
    if (turns_.empty()) return;
    anchor_ = Pos{0, 0};
    focus_ = Pos{int(turns_.size()) - 1, int(turns_.back()->text.size())};
    viewport()->update();
}

void TranscriptView::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Copy)) {
        std::string sel = selected_text();
        if (!sel.empty()) QApplication::clipboard()->setText(qs(sel));
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) return select_all();
    QScrollBar* bar = verticalScrollBar();
    if (e->key() == Qt::Key_Home) return bar->setValue(0);
    if (e->key() == Qt::Key_End) return bar->setValue(bar->maximum());
    QAbstractScrollArea::keyPressEvent(e);
}

void TranscriptView::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    menu.setStyleSheet(QString("QMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px; }"
                               "QMenu::item { padding: 6px 18px; border-radius: 6px; }"
                               "QMenu::item:selected { background: %4; }"
                               "QMenu::item:disabled { color: %5; }")
                           .arg(CARD, TEXT, EDGE, CARD_HI, FAINT));
    QAction* rename = nullptr;
    auto hit = name_hit(viewport()->mapFrom(this, e->pos()));
    if (hit && on_rename_) {
        const TurnRec& t = *turns_[*hit];
        rename = menu.addAction(qs("Rename " + name_of(t.who, t.fallback) + "\u2026"));
        menu.addSeparator();
    }
    QAction* copy = menu.addAction("Copy");
    copy->setEnabled(!selected_text().empty());
    QAction* all = menu.addAction("Select all");
    QAction* chosen = menu.exec(e->globalPos());
    if (chosen && chosen == rename) {
        const TurnRec& t = *turns_[*hit];
        on_rename_(t.who, name_of(t.who, t.fallback), t.id);
    }
    if (chosen == copy) QApplication::clipboard()->setText(qs(selected_text()));
    if (chosen == all) select_all();
}

}  // namespace ambrel::meetings
