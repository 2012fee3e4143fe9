// The advisor chat: question bubbles on the right, answers under the advisor's mark, suggestion pills
// that fit on one line, and the ask row. One question is outstanding at a time.
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>

#include "core/text.h"
#include "meeting_windows/meeting_views.h"
#include "meeting_windows/views_tools.h"
#include "meetings/meeting_render.h"

namespace ambrel::meetings {

namespace {

constexpr int PILL_H = 28, PILL_GAP = 6;
constexpr int BUBBLE_PAD_X = 12, BUBBLE_PAD_Y = 8;
constexpr int MARK_CLEAR = 9;
constexpr int ROW_GAP = 14;
constexpr int COPIED_MS = 1500;
// Stands in for the chat's width until the scroll area is visible and has a real one.
constexpr int WIDTH_BEFORE_LAYOUT = 520;

std::optional<Moment> now_local() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    // std::tm counts years from 1900 and months from 0, so both are shifted here; the weekday goes
    // over unchanged, with 0 for Sunday.
    return Moment{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

int mark_px() {
    return std::max(18, QFontMetrics(PT(11)).height() + 3);
}

QLabel* plain_label(const QString& text, const QFont& font, const char* colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setStyleSheet(QString("QLabel { color: %1; background: transparent; }").arg(colour));
    return l;
}

// Builds one paragraph per line of the answer. In a bullet the left margin and the equal negative
// indent cancel out for the first line only, so wrapped lines start under the text and not under
// the dot.
QString answer_html(const std::string& text) {
    QFontMetrics fm(PT(11));
    int hang = fm.horizontalAdvance(QString::fromUtf8("•  "));
    QString html;
    for (const auto& raw : split(text, '\n')) {
        AnswerLine line = answer_line(raw);
        QString body;
        for (const auto& [part, bold] : line.spans) {
            // Escaping comes after answer_line has split the bold spans and before our own tags go
            // round them, so "<b>" in an answer shows as those characters.
            QString esc = breakable(qs(part)).toHtmlEscaped();
            body += bold ? QString("<span style=\"font-weight:600\">%1</span>").arg(esc) : esc;
        }
        // The body is filled in last, so a "%1" inside an answer is not taken for a placeholder.
        // An empty line gets a non-breaking space, without which its paragraph would have no text
        // to give it height.
        if (line.bullet)
            html += QString("<p style=\"margin:0; margin-left:%1px; text-indent:-%1px;\">•&nbsp;&nbsp;%2</p>")
                        .arg(hang)
                        .arg(body);
        else
            html += QString("<p style=\"margin:0;\">%1</p>").arg(body.isEmpty() ? "&nbsp;" : body);
    }
    return html;
}

}  // namespace

// Shortens only what the bubble shows: ask_text sends and stores the whole question. The limit
// counts UTF-16 units, and the ellipsis comes on top of it.
std::string bubble_text(const std::string& question) {
    QString q = qs(question);
    if (q.size() <= qsizetype(BUBBLE_MAX)) return question;
    QString cut = q.left(qsizetype(BUBBLE_MAX));
    while (!cut.isEmpty() && cut.back().isSpace()) cut.chop(1);
    return ss(cut) + "…";
}

AnswerLine answer_line(const std::string& raw) {
    AnswerLine out;
    QString line = qs(raw);
    // Markdown headings lose their marks.
    static const QRegularExpression heading(R"(^\s*#{1,6}\s+)");
    // Goes before the bullet test, so "## - item" loses its heading marks and still counts as a
    // bullet.
    line.remove(heading);
    // The space after the mark is required: "-5" and "**Note**" stay ordinary text. Numbered lines
    // of one or two digits match too, so "1. First" becomes a bullet without its number, while
    // "2024. " is left alone.
    static const QRegularExpression bullet(R"(^\s*(?:[-*•]|\d{1,2}[.)])\s+)");
    auto m = bullet.match(line);
    if (m.hasMatch()) {
        out.bullet = true;
        line = line.mid(m.capturedLength());
    }
    static const QRegularExpression marks(R"(\*\*|__)");
    int count = 0;
    for (auto it = marks.globalMatch(line); it.hasNext(); it.next()) ++count;
    // With an odd number of marks one has no partner, so the line is kept whole with its marks
    // showing. Otherwise each mark flips bold: "a **b** c" gives "a " plain, "b" bold, " c" plain.
    if (count % 2 == 1 || count == 0) {
        out.spans.push_back({ss(line), false});
        return out;
    }
    bool bold = false;
    int at = 0;
    for (auto it = marks.globalMatch(line); it.hasNext();) {
        auto mm = it.next();
        QString part = line.mid(at, mm.capturedStart() - at);
        if (!part.isEmpty()) out.spans.push_back({ss(part), bold});
        bold = !bold;
        at = int(mm.capturedEnd());
    }
    QString rest = line.mid(at);
    // An even count of marks has switched bold off again by here, so the rest is plain.
    if (!rest.isEmpty()) out.spans.push_back({ss(rest), false});
    return out;
}

AskView::AskView(QWidget* parent, Ask ask, std::string hint, bool primary, std::vector<std::string> chips)
    : QWidget(parent),
      ask_(std::move(ask)),
      hint_(std::move(hint)),
      primary_(primary),
      chip_texts_(std::move(chips)) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setMinimumHeight(0);
    scroll_->setStyleSheet(QString("QScrollArea { background: transparent; border: none; }") +
                           scrollbar_style());
    scroll_->viewport()->setAutoFillBackground(false);
    list_ = new QWidget();
    list_->setAutoFillBackground(false);
    list_->setStyleSheet("background: transparent;");
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(0, 10, 4, 10);
    rows_->setSpacing(ROW_GAP);
    // This stretch stays the last item and holds short chats at the top. New rows go in at count()
    // - 1, just before it, and load() leaves it in place.
    rows_->addStretch(1);
    scroll_->setWidget(list_);
    scroll_->viewport()->installEventFilter(this);
    lay->addWidget(scroll_, 1);
    QScrollBar* bar = scroll_->verticalScrollBar();
    // A new row raises the maximum only once it is laid out, after to_end() has run. This handler
    // then follows it down, unless the user has scrolled up, which clears stick_ below.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (stick_) bar->setValue(max);
    });
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int v) { stick_ = v >= bar->maximum(); });

    pill_row_ = new QWidget(this);
    pill_row_->setFixedHeight(PILL_H);
    pill_row_->installEventFilter(this);
    for (std::size_t i = 0; i < chip_texts_.size(); ++i) {
        const std::string& t = chip_texts_[i];
        // The width is fixed here from the text, and lay_pills() relies on it to decide what fits.
        // The click handler carries the index, which ask_pill() checks against chip_texts_.
        Button* pill = button(
            pill_row_, t, [this, i] { ask_pill(i); }, false, false, text_width(t, 12) + 32, PILL_H);
        pill->setFont(F(12));
        pill->set_colours(BG_SIDE, CARD_HI, std::string(BODY));
        pill->set_border(CARD_EDGE);
        pill->set_radius(PILL_H / 2);
        pill->set_padding(0);
        pills_.push_back(pill);
    }
    lay->addSpacing(8);
    lay->addWidget(pill_row_);
    lay->addSpacing(10);
    lay->addWidget(hline(this, CARD_EDGE));
    lay->addSpacing(10);

    ask_row_ = new QFrame(this);
    // The style sheets select the row by this name, so its border does not spread to child
    // widgets. eventFilter() sets the same sheet with another border colour on focus.
    ask_row_->setObjectName("askrow");
    auto* row = new QHBoxLayout(ask_row_);
    row->setContentsMargins(12, 5, 5, 5);
    row->setSpacing(8);
    entry_ = new QLineEdit(ask_row_);
    entry_->setPlaceholderText(ASK_PLACEHOLDER);
    entry_->setFont(F(13));
    entry_->setFrame(false);
    entry_->setStyleSheet(
        QString(
            "QLineEdit { background: transparent; color: %1; border: none; selection-background-color: %2; }")
            .arg(TEXT, SEL));
    QPalette pal = entry_->palette();
    pal.setColor(QPalette::PlaceholderText, QColor(DIM));
    entry_->setPalette(pal);
    entry_->installEventFilter(this);
    connect(entry_, &QLineEdit::returnPressed, this, [this] { submit(); });
    row->addWidget(entry_, 1);
    send_ = icon_button(
        ask_row_, "arrow_up", [this] { submit(); }, std::string("Ask"), 30, primary_ ? WHITE : TEXT, false);
    send_->set_radius(8);
    set_waiting(false);
    row->addWidget(send_);
    lay->addWidget(ask_row_);
    ask_row_->setFixedHeight(40);
    ask_row_->setStyleSheet(
        QString("QFrame#askrow { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(BG, EDGE));
    // Comes last because load() needs the rows, the scroll area and the send button; the empty
    // array makes it show the hint.
    load(Json::array());
}

// Adds the view to the parent's box layout, or gives a parent without a layout a new one. A parent
// with another kind of layout is left as it is, and the caller must place the view.
void AskView::pack(int padx) {
    if (auto* l = qobject_cast<QVBoxLayout*>(layout())) l->setContentsMargins(padx, 0, padx, padx);
    QWidget* p = parentWidget();
    if (!p) return;
    if (auto* box = qobject_cast<QBoxLayout*>(p->layout())) {
        box->addWidget(this, 1);
    } else if (!p->layout()) {
        auto* v = new QVBoxLayout(p);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(this);
    }
}

// Watches three widgets: the entry for focus, the pill row and the viewport for size. Nothing is
// swallowed here; each event goes on to the base class.
bool AskView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == entry_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        bool on = event->type() == QEvent::FocusIn;
        ask_row_->setStyleSheet(
            QString("QFrame#askrow { background: %1; border: 1px solid %2; border-radius: 12px; }")
                .arg(BG, on ? PRIMARY : EDGE));
    }
    if (event->type() == QEvent::Resize) {
        if (watched == pill_row_) lay_pills();
        if (watched == scroll_->viewport()) rewrap();
    }
    return QWidget::eventFilter(watched, event);
}

void AskView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    lay_pills();
}

// Once one pill does not fit, it and all later ones are hidden, even a shorter one that would fit.
// With room 200 and widths 90, 120 and 40, the second would end at 96 + 120 = 216, so only the
// first shows.
void AskView::lay_pills() {
    int room = pill_row_->width(), x = 0;
    bool full = false;
    for (Button* p : pills_) {
        if (!full && x + p->width() <= room) {
            p->move(x, 0);
            p->setVisible(true);
            x += p->width() + PILL_GAP;
        } else {
            full = true;
            p->setVisible(false);
        }
    }
}

int AskView::bubble_wrap() const {
    int w = scroll_->viewport()->width();
    if (!scroll_->isVisible() || w <= 1) w = WIDTH_BEFORE_LAYOUT;
    return std::max(160, w * 3 / 4 - 24);
}

void AskView::rewrap() {
    int wrap = bubble_wrap();
    if (wrap == wrapped_at_) return;
    wrapped_at_ = wrap;
    // Null entries must go first, as the loop below uses each pointer.
    bubbles_.erase(std::remove(bubbles_.begin(), bubbles_.end(), nullptr), bubbles_.end());
    // Starts from the natural width add_question() stored, not the current one, so a bubble
    // narrowed by a small window widens again with it.
    for (QLabel* b : bubbles_)
        b->setFixedWidth(std::min(b->property("natural").toInt(), wrap + 2 * BUBBLE_PAD_X));
}

void AskView::to_end() {
    stick_ = true;
    QScrollBar* bar = scroll_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// Disabling the button does not stop Return in the entry, so ask_text() tests waiting_ as well.
// Only the primary style changes colour while waiting.
void AskView::set_waiting(bool on) {
    waiting_ = on;
    send_->setEnabled(!on);
    if (primary_)
        send_->set_colours(on ? PRIMARY_OFF : PRIMARY, PRIMARY_HOVER, std::string(WHITE));
    else
        send_->set_colours(CARD_HI, LINE, std::string(TEXT));
}

void AskView::add_question(const std::string& text) {
    auto* row = new QWidget(list_);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addStretch(1);
    QLabel* b = plain_label(breakable(qs(bubble_text(text))), F(14), TEXT, row);
    b->setObjectName("bubble");
    b->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    b->setStyleSheet(
        QString("QLabel#bubble { background: %1; color: %2; border-radius: 12px; padding: %3px %4px; }")
            .arg(CARD_HI, TEXT)
            .arg(BUBBLE_PAD_Y)
            .arg(BUBBLE_PAD_X));
    // As wide as its text, up to the wrap width.
    int widest = 0;
    for (const QString& part : qs(bubble_text(text)).split('\n'))
        widest = std::max(widest, QFontMetrics(F(14)).horizontalAdvance(part));
    int natural = widest + 2 * BUBBLE_PAD_X + 8;  // a little slack: the label's own layout rounds up
    b->setProperty("natural", natural);
    b->setFixedWidth(std::min(natural, bubble_wrap() + 2 * BUBBLE_PAD_X));
    h->addWidget(b);
    bubbles_.push_back(b);
    rows_->insertWidget(rows_->count() - 1, row);
}

namespace {
// The advisor's mark beside a column; the caller fills the column.
QVBoxLayout* answer_frame(QWidget* row) {
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(MARK_CLEAR);
    auto* mark = new QLabel(row);
    mark->setPixmap(advisor_mark(mark_px()));
    mark->setFixedSize(mark_px(), mark_px());
    h->addWidget(mark, 0, Qt::AlignTop);
    auto* col = new QVBoxLayout();
    col->setContentsMargins(0, 2, 0, 0);
    col->setSpacing(4);
    h->addLayout(col, 1);
    return col;
}
}  // namespace

void AskView::add_answer(const std::string& text, const std::string& time) {
    auto* row = new QWidget(list_);
    QVBoxLayout* col = answer_frame(row);
    auto* body = new QLabel(answer_html(text), row);
    body->setTextFormat(Qt::RichText);
    body->setFont(PT(11));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setStyleSheet(QString("QLabel { color: %1; background: transparent; }").arg(TEXT));
    // Gives accessibility tools the answer as it came, without the HTML built for display.
    body->setAccessibleName(qs(text));
    col->addWidget(body);
    auto* foot = new QHBoxLayout();
    foot->setSpacing(0);
    auto* copy_mark = new QLabel(row);
    copy_mark->setPixmap(icon("copy", MUTED, 12));
    foot->addWidget(copy_mark);
    auto* link = new QPushButton(" Copy", row);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(PT(9));
    link->setStyleSheet(
        QString("QPushButton { color: %1; background: transparent; border: none; padding: 0; }"
                "QPushButton:hover { text-decoration: underline; }")
            .arg(MUTED));
    QPointer<QPushButton> guard(link);
    // Copies the raw answer, Markdown marks included. load() may delete the row before the label
    // is due to change back; the guard is the timer's context, so the callback then does not run.
    connect(link, &QPushButton::clicked, link, [guard, text] {
        QApplication::clipboard()->setText(qs(text));
        guard->setText(" Copied");
        QTimer::singleShot(COPIED_MS, guard, [guard] {
            if (guard) guard->setText(" Copy");
        });
    });
    foot->addWidget(link);
    if (!time.empty()) {
        auto* when = plain_label(QString::fromUtf8("  ·  ") + qs(time), PT(9), DIM, row);
        when->setWordWrap(false);
        foot->addWidget(when);
    }
    foot->addStretch(1);
    col->addLayout(foot);
    rows_->insertWidget(rows_->count() - 1, row);
}

// Shows a line in the advisor's place without adding it to chat_, so text() leaves it out. The row
// is returned for ask_text() to keep and answered() to remove.
QWidget* AskView::add_note(const std::string& text, const char* colour, int points) {
    auto* row = new QWidget(list_);
    QVBoxLayout* col = answer_frame(row);
    col->addWidget(plain_label(qs(text), PT(points), colour, row));
    rows_->insertWidget(rows_->count() - 1, row);
    return row;
}

void AskView::load(const Json& chat) {
    // Stops at one item to spare the closing stretch. takeAt() frees neither the item nor its
    // widget, and deleteLater() waits for the event loop, so the widget is hidden at once.
    while (rows_->count() > 1) {
        QLayoutItem* item = rows_->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;  // the layout gave up its item
    }
    bubbles_.clear();
    chat_.clear();
    // Both rows, if present, were among those just removed, so the pointers must not outlive them.
    // Resetting the waiting state lets a new question be asked in the loaded chat.
    hint_row_ = thinking_ = nullptr;
    set_waiting(false);
    if (chat.is_array()) {
        for (const auto& r : chat) {
            if (!r.is_object()) continue;
            std::string role = r.value("role", std::string());
            std::string text =
                r.contains("text") && r["text"].is_string() ? r["text"].get<std::string>() : "";
            if (role == "me") {
                add_question(text);
            } else {
                std::string ts = r.contains("ts") && r["ts"].is_string() ? r["ts"].get<std::string>() : "";
                add_answer(text, short_time(local(ts)));
            }
            // Roles other than "me" are shown and stored as the advisor's. Anything but an array,
            // or an array with no objects in it, leaves chat_ empty and brings the hint back.
            chat_.push_back({role == "me" ? "me" : "ai", text});
        }
    }
    if (chat_.empty()) {
        auto* hint = plain_label(qs(hint_), PT(11), DIM, list_);
        hint_row_ = hint;
        rows_->insertWidget(rows_->count() - 1, hint);
    }
    to_end();
}

void AskView::submit() {
    ask_text(ss(entry_->text()), true);
}

void AskView::ask_pill(std::size_t i) {
    if (i < chip_texts_.size()) ask_text(chip_texts_[i], false);
}

void AskView::ask_text(const std::string& raw, bool typed) {
    std::string q = trim(raw);
    // Returns before the entry is cleared, so a question typed while another is out stays there to
    // be sent later. Pills pass typed as false and leave a draft alone.
    if (q.empty() || waiting_) return;
    set_waiting(true);
    if (typed) entry_->clear();
    if (hint_row_) {
        hint_row_->hide();
        hint_row_->deleteLater();
        rows_->removeWidget(hint_row_);
        hint_row_ = nullptr;
    }
    add_question(q);
    thinking_ = add_note(THINKING, MUTED, 11);
    chat_.push_back({"me", q});
    to_end();
    // Called last: if the callback calls answered() straight away, the thinking row and the
    // waiting state are already set for it to undo.
    if (ask_) ask_(q);
}

void AskView::answered(const std::optional<std::string>& answer, const std::optional<std::string>& error) {
    if (thinking_) {
        rows_->removeWidget(thinking_);
        thinking_->hide();
        thinking_->deleteLater();
        thinking_ = nullptr;
    }
    // A blank answer counts as none, and a usable answer wins over an error. On failure the note
    // is only shown: the question stays in chat_ with no reply after it.
    if (answer && !trim(*answer).empty()) {
        add_answer(*answer, short_time(now_local()));
        chat_.push_back({"ai", *answer});
    } else {
        add_note(error && !error->empty() ? *error : NO_ANSWER, AMBER, 11);
    }
    set_waiting(false);
    to_end();
}

// Joins the turns with a blank line and no speaker names: "Q" and "A" give "Q\n\nA". Questions
// appear in full here, even where the bubble was shortened.
std::string AskView::text() const {
    std::string out;
    for (const auto& [role, t] : chat_) {
        if (!out.empty()) out += "\n\n";
        out += t;
    }
    return trim(out);
}

}  // namespace ambrel::meetings
