#include "window/meetings_page.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <thread>

#include "core/local_format.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/thread_name.h"
#include "window/icons.h"
#include "window/style.h"

namespace ambrel::ui {

namespace {

// One meeting in the list: a rounded frame that fills while the pointer is over it.
class Row : public QFrame {
  public:
    Row(std::function<void()> on_click, QWidget* parent) : QFrame(parent), on_click_(std::move(on_click)) {
        setObjectName("row");
        setCursor(Qt::PointingHandCursor);
        fill(false);
    }

  protected:
    void enterEvent(QEnterEvent*) override { fill(true); }
    void leaveEvent(QEvent*) override { fill(false); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && on_click_)
            on_click_();
    }

  private:
    void fill(bool on) {
        setStyleSheet(
            QString("QFrame#row { background: %1; border-radius: 8px; }").arg(on ? CARD_HI : "transparent"));
    }
    std::function<void()> on_click_;
};

std::string text_at(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string meeting_row_description(const Json& summary, const meetings::Date& today) {
    std::vector<std::string> parts;
    if (auto m = meetings::local(text_at(summary, "started")))
        parts.push_back(meetings::day_label(m, today) + " " + time_text(m->hour, m->minute));
    std::optional<double> secs;
    if (summary.contains("secs") && summary["secs"].is_number()) secs = summary["secs"].get<double>();
    parts.push_back(meetings::length(secs));
    parts.push_back(text_at(summary, "app"));
    std::string out;
    for (auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += " \xC2\xB7 ";
        out += p;
    }
    bool ended = summary.contains("ended") && summary["ended"].is_boolean() && summary["ended"].get<bool>();
    if (!ended) out += "  \xC2\xB7  live";
    return out;
}

MeetingsPage::MeetingsPage(MeetingsPageDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    auto* page = page_column(this);
    header(page, "Meetings",
           "A live transcript of both sides, notes that write themselves, and an advisor only you see.");

    QFrame* start_card = card(this);
    auto* start_row = new QHBoxLayout(start_card);
    start_row->setContentsMargins(20, 16, 20, 16);
    auto* start_text = new QVBoxLayout();
    start_text->setSpacing(2);
    start_text->addWidget(card_title("Start meeting notes"));
    start_text->addWidget(
        label("Transcribes you and everyone on the call until you press End meeting.", F(12), MUTED));
    start_row->addLayout(start_text, 1);
    auto* start = new QPushButton("Start", start_card);
    BTN(start, Kind::primary);
    start->setFixedSize(104, 36);
    start->setIcon(QIcon(icon("mic", "#ffffff", 15)));
    start->setIconSize(QSize(15, 15));
    connect(start, &QPushButton::clicked, this, [this] {
        if (deps_.open_new) deps_.open_new();
    });
    start_row->addWidget(start, 0, Qt::AlignVCenter);
    page->addWidget(start_card);
    page->addSpacing(16);

    QFrame* ask_card = card(this);
    auto* ask_lay = new QVBoxLayout(ask_card);
    ask_lay->setContentsMargins(0, 0, 0, 0);
    SettingRow r =
        setting_row(ask_lay, "Ask when a meeting starts",
                    "Zoom, Teams, Google Meet, Webex, Slack: a small box asks first; nothing is recorded "
                    "until you press Start",
                    true);
    r.sub->setWordWrap(true);
    r.sub->setFixedWidth(480);
    r.sub->setMinimumHeight(r.sub->heightForWidth(480));
    // Held to the left, so the narrower line does not pull its column into the middle.
    if (auto* row_lay = r.row->layout(); row_lay && row_lay->itemAt(0) && row_lay->itemAt(0)->layout())
        row_lay->itemAt(0)->layout()->setAlignment(r.sub, Qt::AlignLeft);
    detect_ = new Switch(ask_card);
    detect_->setChecked(deps_.detect_on ? deps_.detect_on() : true);
    connect(detect_, &QAbstractButton::toggled, this, [this](bool on) {
        if (deps_.set_detect) deps_.set_detect(on);
    });
    r.controls->addWidget(detect_);
    page->addWidget(ask_card);
    page->addSpacing(16);

    QFrame* recent_card = card(this);
    auto* recent_lay = new QVBoxLayout(recent_card);
    recent_lay->setContentsMargins(0, 0, 0, 10);
    recent_lay->setSpacing(0);
    auto* top = new QHBoxLayout();
    top->setContentsMargins(20, 14, 20, 6);
    top->addWidget(card_title("Recent"));
    top->addStretch(1);
    auto* all = new QPushButton(QString::fromUtf8("Open all meetings  \xE2\x86\x92"), recent_card);
    BTN(all, Kind::link, 12);
    all->setFixedSize(150, 28);
    connect(all, &QPushButton::clicked, this, [this] {
        if (deps_.open_library) deps_.open_library("");
    });
    top->addWidget(all);
    recent_lay->addLayout(top);
    auto* holder = new QWidget(recent_card);
    list_ = new QVBoxLayout(holder);
    list_->setContentsMargins(10, 0, 10, 0);
    list_->setSpacing(0);
    recent_lay->addWidget(holder);
    // As tall as its rows: five meetings or one line, never a card of empty space.
    page->addWidget(recent_card);
    page->addStretch(1);
}

void MeetingsPage::refresh() {
    if (!deps_.recent) return;
    int gen = ++generation_;
    QPointer<MeetingsPage> self(this);
    auto recent = deps_.recent;
    auto post = deps_.post;
    std::thread([self, gen, recent, post] {
        set_thread_name("meetings-recent");
        std::vector<Json> rows;
        std::string error;
        try {
            rows = recent(RECENT_COUNT);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Couldn't list the meetings.";
        }
        auto back = [self, gen, rows = std::move(rows), error] {
            if (self) self->draw(gen, rows, error);
        };
        if (post)
            post(back);
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), back, Qt::QueuedConnection);
    }).detach();
}

void MeetingsPage::draw(int generation, const std::vector<Json>& rows, const std::string& error) {
    if (generation != generation_) return;
    while (QLayoutItem* item = list_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    shown_.clear();
    if (!error.empty() || rows.empty()) {
        std::string text = error.empty() ? NO_MEETINGS_YET : error;
        QLabel* line = label(qs(text), F(13), error.empty() ? MUTED : AMBER);
        line->setWordWrap(true);
        line->setContentsMargins(10, 8, 10, 8);
        list_->addWidget(line);
        shown_.push_back(text);
        return;
    }
    bool first = true;
    for (const auto& m : rows) {
        if (!first) list_->addWidget(divider(nullptr, 10));
        first = false;
        std::string id =
            m.contains("id") ? (m["id"].is_string() ? m["id"].get<std::string>() : m["id"].dump()) : "";
        auto* row = new Row(
            [this, id] {
                if (deps_.open_library) deps_.open_library(id);
            },
            nullptr);
        auto* lay = new QHBoxLayout(row);
        lay->setContentsMargins(10, 9, 10, 9);
        std::string title = meetings::title_of(m), desc = meeting_row_description(m);
        QLabel* t = label(qs(title), F(13), TEXT);
        t->setTextFormat(Qt::PlainText);
        QLabel* d = label(qs(desc), F(12), MUTED);
        d->setTextFormat(Qt::PlainText);
        lay->addWidget(t, 1);
        lay->addWidget(d);
        list_->addWidget(row);
        shown_.push_back(title + " | " + desc);
    }
}

std::vector<std::string> MeetingsPage::shown() const {
    return shown_;
}

}  // namespace ambrel::ui
