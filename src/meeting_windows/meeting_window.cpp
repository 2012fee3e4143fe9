#include "meeting_windows/meeting_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "meeting_windows/live_header.h"
#include "meeting_windows/meeting_cards.h"
#include "meeting_windows/meeting_views.h"
#include "meetings/meeting_client.h"
#include "meetings/meeting_render.h"
#include "window/dialogs.h"

namespace ambrel::meetings {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* text_label(const std::string& text, int size, const std::string& colour, QWidget* parent,
                   bool bold = false) {
    auto* l = new QLabel(q(text), parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(F(size, bold ? Weight::bold : Weight::normal));
    l->setStyleSheet(QString("color:%1; background:transparent;").arg(q(colour)));
    return l;
}

double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

Moment moment_at(double secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return Moment{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

std::string what_of(const std::exception& e, const char* fallback) {
    std::string s = e.what();
    return s.empty() ? fallback : s;
}

// The capture first (its held second reaches the session), then the session, which sends the
// rest and emits "ended"; when the session's stop did not run, `tell_ended` stands in for it.
void wind_down(LiveMeeting& meeting, LiveCapture& capture, double wait,
               const std::function<void()>& tell_ended) {
    try {
        capture.stop();
    } catch (const std::exception& e) {
        log("meeting stop failed:", cut(describe_exception(e), 160));
    }
    bool ran = false;
    if (!meeting.id().empty()) {
        try {
            meeting.stop(wait);
            ran = true;
        } catch (const std::exception& e) {
            log("meeting stop failed:", cut(describe_exception(e), 160));
        }
    }
    if (!ran) tell_ended();
}

// A line event as the transcript takes it: one the client would not pass on is not taken either;
// speaker and words must be texts; an id that is not a whole number is left out.
std::optional<Json> clean_line(const Json& ev) {
    if (!meetings::line_problem(ev).empty()) return std::nullopt;
    auto text_at = [&](const char* key) -> std::optional<std::string> {
        if (!ev.contains(key) || !ev[key].is_string()) return std::nullopt;
        return ev[key].get<std::string>();
    };
    auto who = text_at("who"), text = text_at("text");
    if (!who || who->empty() || !text) return std::nullopt;
    Json line{{"who", *who}, {"name", text_at("name").value_or("")}, {"text", *text}};
    line["at"] = ev.contains("at") && ev["at"].is_number() ? ev["at"].get<double>() : 0.0;
    if (ev.contains("id") && ev["id"].is_number_integer()) line["id"] = ev["id"].get<long long>();
    return line;
}

}  // namespace

MeetingWindow::MeetingWindow(MeetingWindowDeps deps)
    : QWidget(nullptr), deps_(std::move(deps)), app_(deps_.app) {
    setAttribute(Qt::WA_DeleteOnClose);
    if (!deps_.time.now) deps_.time.now = wall_now;
    if (!deps_.copy_text)
        deps_.copy_text = [](const std::string& text) { QApplication::clipboard()->setText(q(text)); };
    if (!deps_.ask_name)
        deps_.ask_name = [](QWidget* p, const std::string& cur, const std::string& who) {
            return meetings::ask_name(p, cur, who);
        };
    if (!deps_.confirm)
        deps_.confirm = [](QWidget* p, const std::string& title, const std::string& text) {
            return ui::confirm_action(p, title, text, "End meeting");
        };
    t0_ = now();
    last_heard_ = t0_;
    connection_ = {STARTING, AMBER};

    setWindowTitle(q(std::string(WINDOW_TITLE) + (app_.empty() ? "" : " · " + app_)));
    resize(1180, 760);
    setMinimumSize(880, 560);
    setObjectName("meeting");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("QWidget#meeting { background:%1; }").arg(PAGE));

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* header = new QFrame(this);
    header->setObjectName("header");
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(
        QString("QFrame#header { background:%1; border-bottom:1px solid %2; }").arg(BG, CARD_EDGE));
    build_header(header);
    col->addWidget(header);

    // The notice and the ending bar sit between the header and the cards, hidden until needed.
    under_ = new QVBoxLayout;
    auto* under = under_;
    under->setContentsMargins(16, 0, 16, 0);
    under->setSpacing(8);
    notice_ = text_label("", 12, AMBER, this);
    notice_->setWordWrap(true);
    notice_->hide();
    under->addWidget(notice_);
    ending_bar_ = new QFrame(this);
    ending_bar_->setObjectName("ending");
    ending_bar_->setAttribute(Qt::WA_StyledBackground);
    ending_bar_->setStyleSheet(
        QString("QFrame#ending { background:%1; border:1px solid %2; border-radius:10px; }")
            .arg(AMBER_SOFT, AMBER_EDGE));
    auto* bar = new QHBoxLayout(ending_bar_);
    bar->setContentsMargins(14, 8, 8, 8);
    ending_label_ = text_label("", 12, AMBER, ending_bar_, true);
    ending_label_->setWordWrap(true);
    keep_ = button(
        ending_bar_, "Keep recording", [this] { keep_going(); }, false, false, 132, 28);
    keep_->set_colours(BG, CARD_HI);
    keep_->set_border(EDGE);
    bar->addWidget(ending_label_, 1);
    bar->addWidget(keep_);
    ending_bar_->hide();
    under->addWidget(ending_bar_);
    col->addLayout(under);

    body_ = new CardBody(deps_.settings, deps_.save_settings, this);
    col->addWidget(body_, 1);
    build_cards();

    // The session and the capture; the capture's chunks go straight to the session.
    auto self = this;
    std::weak_ptr<int> alive = alive_;
    auto ui = deps_.ui_call;
    meeting_ = deps_.make_meeting(
        [ui, alive, self](const Json& ev) {
            ui([alive, self, ev] {
                if (!alive.lock()) return;
                // What the server sent is outside input: a malformed event is logged, never fatal.
                try {
                    self->handle(ev);
                } catch (const std::exception& e) {
                    log("meeting event handler failed:", cut(describe_exception(e), 120));
                }
            });
        },
        app_);
    bool filter = true;
    if (deps_.settings) {
        Json v = deps_.settings->get(NOISE_KEY);
        if (v.is_boolean()) filter = v.get<bool>();
    }
    std::weak_ptr<LiveMeeting> weak_meeting = meeting_;
    capture_ = deps_.make_capture(
        [weak_meeting](std::string chunk) {
            if (auto mt = weak_meeting.lock()) mt->feed(std::move(chunk));
        },
        [ui, alive, self](const std::string& sentence) {
            ui([alive, self, sentence] {
                if (alive.lock()) self->show_notice(sentence);
            });
        },
        deps_.dictating ? deps_.dictating : [] { return false; }, filter);
    capture_->set_mic_on(true);

    pill_->show_status(STARTING, AMBER);
    later(TICK_MS, [this] { tick(); });
    if (deps_.show) {
        show();
        later(200, [this] { bring_up(); });
    }
    start_thread();
}

MeetingWindow::~MeetingWindow() {
    alive_.reset();
    if (deps_.on_closed) deps_.on_closed(this);
}

double MeetingWindow::now() const {
    return deps_.time.now();
}

std::string MeetingWindow::state() const {
    std::lock_guard<std::mutex> g(shared_->lock);
    return shared_->state;
}

std::function<std::string()> MeetingWindow::state_probe() const {
    std::shared_ptr<Shared> shared = shared_;
    return [shared] {
        std::lock_guard<std::mutex> g(shared->lock);
        return shared->state;
    };
}

std::string MeetingWindow::meeting_id() const {
    return meeting_->id();
}

std::function<bool()> MeetingWindow::done_flag() const {
    if (meeting_->id().empty()) return {};
    std::shared_ptr<LiveMeeting> mt = meeting_;
    return [mt] { return mt->done(); };
}

void MeetingWindow::later(int ms, std::function<void()> fn) {
    std::weak_ptr<int> alive = alive_;
    auto guarded = [alive, fn = std::move(fn)] {
        if (alive.lock()) fn();
    };
    if (deps_.time.later)
        deps_.time.later(ms, std::move(guarded));
    else
        QTimer::singleShot(ms, this, std::move(guarded));
}

void MeetingWindow::post(std::function<void(MeetingWindow&)> fn) {
    std::weak_ptr<int> alive = alive_;
    MeetingWindow* self = this;
    deps_.ui_call([alive, self, fn = std::move(fn)] {
        if (alive.lock()) fn(*self);
    });
}

void MeetingWindow::bring_up() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

// The header.

void MeetingWindow::build_header(QWidget* header) {
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(12);

    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    auto* title = text_label(app_.empty() ? "Meeting" : "Meeting in " + app_, 17, TEXT, header, true);
    left->addWidget(title);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    pill_ = new StatusPill(header);
    line->addWidget(pill_);
    if (!app_.empty()) {
        auto* app = new QWidget(header);
        auto* ar = new QHBoxLayout(app);
        ar->setContentsMargins(0, 0, 0, 0);
        ar->setSpacing(4);
        auto* cam = new QLabel(app);
        cam->setPixmap(icon("video", MUTED, 14));
        ar->addWidget(cam);
        app_label_ = text_label(app_, 12, MUTED, app);
        ar->addWidget(app_label_);
        line->addWidget(app);
    }
    mic_ = new MicPill(
        header, [this] { toggle_mic(); },
        [this](QPoint below) {
            QMenu* menu = mic_menu();
            menu->popup(below);
        });
    line->addWidget(mic_);
    line->addStretch(1);
    left->addLayout(line);
    row->addLayout(left, 1);

    avatars_ = new Avatars(header);
    row->addWidget(avatars_, 0, Qt::AlignVCenter);
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(8);
    layout_ = icon_button(
        header, "layout",
        [this] {
            QMenu* menu = body_->layout_menu(this);
            menu->popup(layout_->mapToGlobal(QPoint(0, layout_->height() + 4)));
        },
        std::string("Layout"));
    pause_ = icon_button(header, "pause", [this] { toggle_pause(); });
    pause_->setAccessibleName("Pause");
    new Tip(pause_, [this] { return std::string(paused() ? "" : "Pause"); });
    std::string end_text = "End meeting";
    end_ = button(
        header, end_text, [this] { stop(); }, false, true, text_width(end_text, 12, true) + 28, 30);
    buttons_->addWidget(layout_);
    buttons_->addWidget(pause_);
    buttons_->addWidget(end_);
    row->addLayout(buttons_);
}

QMenu* MeetingWindow::mic_menu() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(F(13));
    menu->setStyleSheet(QString("QMenu { background:%1; color:%2; border:none; padding:4px 0; }"
                                "QMenu::item { padding:7px 20px 7px 32px; min-width:120px; }"
                                "QMenu::indicator { width:14px; height:14px; left:10px; }"
                                "QMenu::item:selected { background:%3; }")
                            .arg(CARD, TEXT, CARD_HI));
    QAction* filter = menu->addAction("Noise filter");
    filter->setCheckable(true);
    filter->setChecked(capture_->noise_filter());
    QObject::connect(filter, &QAction::toggled, this, [this](bool on) { set_noise_filter(on); });
    return menu;
}

// The cards.

void MeetingWindow::build_cards() {
    // The Advisor: private questions about the meeting.
    MeetingCard* ask_card = body_->card("ask");
    auto* sparkle = new QLabel(ask_card);
    sparkle->setPixmap(icon("sparkle", PRIMARY, 14));
    ask_card->add_handle(sparkle);
    auto* lock = new QLabel(ask_card);
    lock->setPixmap(icon("lock", DIM, 12));
    ask_card->right()->addWidget(lock);
    ask_card->right()->addWidget(text_label("Private to you", 12, DIM, ask_card));
    ask_ = new AskView(ask_card, [this](const std::string& question) { ask(question); });
    if (ask_->layout()) ask_->layout()->setContentsMargins(14, 0, 14, 14);
    ask_card->content()->addWidget(ask_);

    // The transcript.
    MeetingCard* tr_card = body_->card("transcript");
    live_tag_ = new QWidget(tr_card);
    auto* lr = new QHBoxLayout(live_tag_);
    lr->setContentsMargins(0, 0, 0, 0);
    lr->setSpacing(4);
    lr->addWidget(text_label("●", 9, LIVE, live_tag_));
    lr->addWidget(text_label("Live", 12, LIVE, live_tag_, true));
    live_tag_->hide();
    tr_card->right()->addWidget(live_tag_);
    copy_transcript_ = icon_button(
        tr_card, "copy", [this] { copy(copy_transcript_, transcript_->text()); },
        std::string("Copy the transcript"), 26, MUTED, false);
    tr_card->right()->addWidget(copy_transcript_);
    transcript_ = new TranscriptView(
        tr_card,
        [this](const std::string& who, const std::string& name, std::optional<long long> line) {
            rename_speaker(who, name, line);
        },
        std::string(LIVE_TRANSCRIPT_EMPTY));
    tr_card->content()->addWidget(transcript_);

    // The notes.
    MeetingCard* notes_card = body_->card("notes");
    notes_label_ = text_label(NOTES_UPDATES, 12, DIM, notes_card);
    notes_card->right()->addWidget(notes_label_);
    copy_notes_ = icon_button(
        notes_card, "copy", [this] { copy(copy_notes_, notes_text(notes_->text())); },
        std::string("Copy the notes"), 26, MUTED, false);
    notes_card->right()->addWidget(copy_notes_);
    notes_ = new NotesView(notes_card);
    notes_card->content()->addWidget(notes_);
}

void MeetingWindow::swap(const std::string& a, const std::string& b) {
    body_->swap(a, b);
}
void MeetingWindow::reset_layout() {
    body_->reset_layout();
}

// Starting and winding down.

void MeetingWindow::start_thread() {
    auto shared = shared_;
    auto meeting = meeting_;
    auto capture = capture_;
    auto after = deps_.after;
    std::weak_ptr<int> alive = alive_;
    MeetingWindow* self = this;
    auto ui = deps_.ui_call;
    auto post = [ui, alive, self](std::function<void(MeetingWindow&)> fn) {
        ui([alive, self, fn] {
            if (alive.lock()) fn(*self);
        });
    };
    auto stopping = [shared] {
        std::lock_guard<std::mutex> g(shared->lock);
        return shared->state == "stopping";
    };
    auto wind = [meeting, capture, post] {
        wind_down(*meeting, *capture, STOP_WAIT, [post] {
            post([](MeetingWindow& w) { w.handle(Json{{"type", "ended"}, {"notes", ""}}); });
        });
    };
    live_worker("meeting-start", [=] {
        if (after) {
            for (int i = 0; i < static_cast<int>(AFTER_WAIT * 10) && !after(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            meeting->give_grace(AFTER_GRACE);
        }
        try {
            meeting->start();
        } catch (const std::exception& e) {
            std::string msg = what_of(e, CANT_START);
            post([msg](MeetingWindow& w) { w.show_start_failure(msg); });
            return;
        }
        if (stopping()) {
            wind();
            return;
        }
        try {
            capture->start();
        } catch (const std::exception& e) {
            std::string msg = what_of(e, CANT_OPEN_MIC);
            {
                std::lock_guard<std::mutex> g(shared->lock);
                if (shared->state == "starting") shared->state = "stopping";
            }
            wind();
            post([msg](MeetingWindow& w) { w.show_start_failure(msg); });
            return;
        }
        bool late_stop = false;
        {
            std::lock_guard<std::mutex> g(shared->lock);
            if (shared->state == "stopping")
                late_stop = true;
            else if (shared->state == "starting")
                shared->state = "live";
        }
        if (late_stop) wind();
    });
}

void MeetingWindow::wind_down_async(double wait, const char* name) {
    auto meeting = meeting_;
    auto capture = capture_;
    std::weak_ptr<int> alive = alive_;
    MeetingWindow* self = this;
    auto ui = deps_.ui_call;
    live_worker(name, [=] {
        wind_down(*meeting, *capture, wait, [ui, alive, self] {
            ui([alive, self] {
                if (alive.lock()) self->handle(Json{{"type", "ended"}, {"notes", ""}});
            });
        });
    });
}

void MeetingWindow::show_start_failure(const std::string& message) {
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        shared_->state = "ended";
    }
    cancel_end();
    pill_->show_status(message, RED);
    recording_over();
    become_close_button();
}

void MeetingWindow::stop() {
    std::string was;
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        was = shared_->state;
        if (was == "stopping") return;
        if (was != "ended") shared_->state = "stopping";
    }
    if (was == "ended") {
        close();
        return;
    }
    cancel_end();
    end_->setEnabled(false);
    end_->setText("Ending…");
    recording_over();
    pill_->show_status(WRITING_NOTES, AMBER);
    if (was == "live") wind_down_async(STOP_WAIT, "meeting-stop");
}

void MeetingWindow::recording_over() {
    pill_->hide_timer();
    pause_->hide();
    mic_->hide();
}

void MeetingWindow::become_close_button() {
    std::string text = "Close";
    end_->setEnabled(true);
    end_->setText(q(text));
    end_->set_colours(CARD_HI, LINE);
    end_->setFixedWidth(text_width(text, 12, true) + 40);
}

void MeetingWindow::closeEvent(QCloseEvent* e) {
    std::string s = state();
    if (s == "ended") {
        e->accept();
        return;
    }
    e->ignore();
    if (s == "stopping") {
        closing_ = true;
        hide();
        return;
    }
    if (deps_.confirm(this, "End the meeting?", "Stop transcribing this meeting?")) stop();
}

// Events from the session.

void MeetingWindow::handle(const Json& ev) {
    if (!ev.is_object()) return;
    std::string type = ev.value("type", "");
    if (type == "line") {
        auto line = clean_line(ev);
        if (!line) return;
        last_heard_ = now();
        transcript_->add(*line);
        show_people();
    } else if (type == "partial") {
        last_heard_ = now();
        std::string who = ev.value("who", "") == "me" ? "me" : "them";
        std::string text = ev.contains("text") && ev["text"].is_string() ? ev["text"].get<std::string>() : "";
        transcript_->show_partial(who, text);
    } else if (type == "drop") {
        if (!ev.contains("id") || !ev["id"].is_number_integer()) return;
        transcript_->drop(ev["id"].get<long long>());
        show_people();
    } else if (type == "notes") {
        if (!ev.contains("text") || !ev["text"].is_string()) return;  // keep the notes shown
        notes_->render(ev["text"].get<std::string>());
        notes_label_->setText(q("Updated " + short_time(moment_at(now()))));
    } else if (type == "status") {
        on_status(ev);
    } else if (type == "ended") {
        on_ended(ev);
    }
}

void MeetingWindow::on_status(const Json& ev) {
    auto flag = [&](const char* key) {
        return ev.contains(key) && ev[key].is_boolean() && ev[key].get<bool>();
    };
    bool final = flag("final"), ok = flag("ok");
    std::string text = ev.contains("text") && ev["text"].is_string() ? ev["text"].get<std::string>() : "";
    std::string was;
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        was = shared_->state;
        if (was == "ended" || (was == "stopping" && !final)) return;
        if (final) shared_->state = "stopping";
    }
    std::string shown = ok && paused() ? PAUSED : ok && text == "Live" ? RECORDING : text;
    std::string colour = ok && shown == RECORDING ? RED : (ok || !final) ? AMBER : RED;
    connection_ =
        ok ? std::make_pair(std::string(RECORDING), std::string(RED)) : std::make_pair(text, colour);
    pill_->show_status(shown, colour);
    live_tag_->setVisible(shown == RECORDING);
    if (!final) return;
    cancel_end();
    recording_over();
    live_tag_->hide();
    if (was == "live") wind_down_async(FINAL_STOP_WAIT, "meeting-wind");
}

void MeetingWindow::on_ended(const Json& ev) {
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        shared_->state = "ended";
    }
    cancel_end();
    transcript_->show_partial("them", "");
    transcript_->show_partial("me", "");
    std::string notes = ev.contains("notes") && ev["notes"].is_string() ? ev["notes"].get<std::string>() : "";
    if (!notes.empty()) {
        notes_->render(notes);
        notes_label_->setText(FINAL_NOTES);
    }
    pill_->show_status(ENDED_SAVED, MUTED);
    live_tag_->hide();
    recording_over();
    become_close_button();
    std::string id = meeting_->id();
    if (deps_.on_library && !id.empty() && !library_) {
        std::string text = "Open in library";
        library_ = button(
            this, text,
            [this, id] {
                auto open = deps_.on_library;
                close();
                open(id);
            },
            false, false, text_width(text, 12) + 28, 30);
        buttons_->insertWidget(buttons_->indexOf(end_), library_);
    }
    if (closing_) close();
}

void MeetingWindow::show_people() {
    std::map<std::string, std::string> names;
    for (const auto& line : transcript_->lines()) {
        if (!line.is_object()) continue;
        std::string who = line.value("who", "");
        if (who.empty()) continue;
        std::string fallback =
            line.contains("name") && line["name"].is_string() ? line["name"].get<std::string>() : "";
        names[who] = transcript_->name_of(who, fallback);
    }
    avatars_->show(names);
}

// The clock.

void MeetingWindow::tick() {
    later(TICK_MS, [this] { tick(); });
    if (!live()) return;
    double t = now();
    double paused = paused_for_ + (pause_started_ ? t - *pause_started_ : 0);
    pill_->set_timer(" · " + meetings::clock(t - t0_ - paused));
    int lit = capture_->mic_on() ? std::min(3, static_cast<int>(capture_->level_left() * 16)) : 0;
    mic_->set_level(std::max(lit, 0));
    if (pill_->text() == RECORDING)
        pill_->set_dot(static_cast<long long>(std::floor(t * 2)) % 2 ? RED : BLINK_DIM);
    else
        last_heard_ = t;
    if (!pending_ && !pause_started_ && deps_.quiet_end && deps_.quiet_end()) {
        bool on = capture_->mic_on();
        if (t - last_heard_ >= (on ? QUIET_END : QUIET_END_MUTED)) end_soon(on ? QUIET_WHY : QUIET_MUTED_WHY);
    }
}

void MeetingWindow::end_soon(const std::string& why, int secs, std::function<void()> on_keep) {
    if (!live() || pending_) return;
    int gen = ++generation_;
    pending_ = Pending{why, std::move(on_keep)};
    log("meeting: ending by itself soon:", why);
    ending_bar_->show();
    space_under();
    if (isVisible()) bring_up();
    countdown(gen, secs);
}

void MeetingWindow::countdown(int gen, int left) {
    if (gen != generation_ || !pending_) return;
    if (!live()) {
        cancel_end();
        return;
    }
    if (left <= 0) {
        log("meeting: stopping by itself:", pending_->why);
        cancel_end();
        stop();
        return;
    }
    ending_label_->setText(q(pending_->why + " Stopping in " + std::to_string(left) + " s."));
    later(1000, [this, gen, left] { countdown(gen, left - 1); });
}

std::string MeetingWindow::ending_text() const {
    return ending_bar_->isHidden() ? "" : ending_label_->text().toStdString();
}

void MeetingWindow::cancel_end() {
    ++generation_;
    pending_.reset();
    ending_bar_->hide();
    space_under();
}

void MeetingWindow::keep_going() {
    std::function<void()> on_keep = pending_ ? pending_->on_keep : nullptr;
    cancel_end();
    last_heard_ = now();
    log("meeting: kept going");
    if (on_keep) on_keep();
}

// The person's controls.

void MeetingWindow::toggle_mic() {
    std::string s = state();
    if (s == "stopping" || s == "ended") return;
    bool on = !capture_->mic_on();
    capture_->set_mic_on(on);
    if (on) last_heard_ = now();
    mic_->set_on(on);
}

void MeetingWindow::set_noise_filter(bool on) {
    capture_->set_noise_filter(on);
    store_if_changed(deps_.settings, deps_.save_settings, NOISE_KEY, Json(on));
    log("meeting: noise filter", on ? "on" : "off");
}

void MeetingWindow::toggle_pause() {
    if (!live()) return;
    bool pausing = !pause_started_;
    meeting_->set_paused(pausing);
    capture_->set_paused(pausing);
    if (pausing) {
        pause_started_ = now();
        if (pending_) keep_going();
        std::string text = "Resume";
        pause_->setText(q(text));
        pause_->setIcon(QIcon(icon("play", MUTED, 14)));
        pause_->setFixedWidth(text_width(text, 13) + 40);
        pause_->setAccessibleName("Resume");
        pill_->show_status(PAUSED, AMBER);
        live_tag_->hide();
        log("meeting: paused");
    } else {
        paused_for_ += now() - *pause_started_;
        pause_started_.reset();
        last_heard_ = now();
        pause_->setText("");
        pause_->setIcon(QIcon(icon("pause", MUTED, 14)));
        pause_->setFixedWidth(30);
        pause_->setAccessibleName("Pause");
        pill_->show_status(connection_.first, connection_.second);
        live_tag_->setVisible(connection_.first == RECORDING);
        log("meeting: resumed");
    }
}

std::string MeetingWindow::transcript_text() const {
    return transcript_->text();
}

// The advisor, renaming, copying.

void MeetingWindow::ask(const std::string& question) {
    if (meeting_->id().empty()) {
        ask_->answered(std::nullopt, std::string(NOT_STARTED_YET));
        return;
    }
    auto meeting = meeting_;
    std::weak_ptr<int> alive = alive_;
    MeetingWindow* self = this;
    auto ui = deps_.ui_call;
    live_worker("meeting-ask", [=] {
        auto [answer, error] = meeting->ask(question);
        ui([alive, self, answer, error] {
            if (alive.lock()) self->ask_->answered(answer, error);
        });
    });
}

void MeetingWindow::rename_speaker(const std::string& who, const std::string& current,
                                   std::optional<long long> line) {
    std::string name = trim(deps_.ask_name(this, current, who));
    if (name.empty()) return;
    auto meeting = meeting_;
    std::weak_ptr<int> alive = alive_;
    MeetingWindow* self = this;
    auto ui = deps_.ui_call;
    live_worker("meeting-rename", [=] {
        std::optional<std::string> key = meeting->rename(who, name, line);
        std::optional<Json> fresh;
        if (key && *key != who) fresh = meeting->read();
        ui([alive, self, key, fresh, name] {
            if (!alive.lock()) return;
            TranscriptView* tv = self->transcript_;
            if (fresh && fresh->is_object() && fresh->contains("lines") && (*fresh)["lines"].is_array()) {
                Json lines = Json::array();
                for (const auto& l : (*fresh)["lines"])
                    if (auto c = clean_line(l)) lines.push_back(*c);
                tv->forget_names();
                tv->render(lines);
                self->show_people();
            } else if (key) {
                tv->rename(*key, name);
                self->show_people();
            } else {
                self->show_notice(RENAME_FAILED);
            }
        });
    });
}

void MeetingWindow::copy(Button* button, const std::string& text) {
    try {
        deps_.copy_text(text);
    } catch (const std::exception& e) {
        log("meeting copy failed:", cut(describe_exception(e), 80));
        return;
    }
    button->setIcon(QIcon(icon("check", GREEN, 14)));
    QPointer<Button> b(button);
    later(COPIED_MS, [b] {
        if (b) b->setIcon(QIcon(icon("copy", MUTED, 14)));
    });
}

void MeetingWindow::show_notice(const std::string& text) {
    notice_->setText(q(text));
    notice_->show();
    space_under();
}

void MeetingWindow::space_under() {
    bool any = !notice_->isHidden() || !ending_bar_->isHidden();
    under_->setContentsMargins(16, any ? 14 : 0, 16, 0);
}

}  // namespace ambrel::meetings
