// The live meeting window: its making, the header with its menus, and the cards. The session's run
// (start, wind-down, events, clock) is in meeting_window_run.cpp; the person's controls in
// meeting_window_controls.cpp.
#include "meeting_windows/meeting_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "meeting_windows/live_header.h"
#include "meeting_windows/meeting_cards.h"
#include "meeting_windows/meeting_views.h"
#include "meetings/meeting_client.h"
#include "meetings/meeting_render.h"
#include "window/dialogs.h"
#include "meeting_windows/meeting_window_tools.h"

namespace ambrel::meetings {

// The bytes are read as UTF-8, so signs such as the "·" in the window title come out right.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

namespace {

// Plain text is forced because a QLabel otherwise guesses the format, and an app name or notice
// containing tags would be drawn as markup.
QLabel* text_label(const std::string& text, int size, const std::string& colour, QWidget* parent,
                   bool bold = false) {
    auto* l = new QLabel(q(text), parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(F(size, bold ? Weight::bold : Weight::normal));
    l->setStyleSheet(QString("color:%1; background:transparent;").arg(q(colour)));
    return l;
}

// Seconds since the epoch with their fraction, from the system clock, so the value can jump when
// the computer's time is changed.
double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Builds in order of need: default callbacks, widgets, session, capture, first timers, then the
// start. app_ is read from deps_ because the parameter has already been moved from; that needs
// deps_ declared before app_ in the class, since members initialise in declaration order.
MeetingWindow::MeetingWindow(MeetingWindowDeps deps)
    : QWidget(nullptr), deps_(std::move(deps)), app_(deps_.app) {
    // An accepted close deletes the window, so it has to be created with new. Callbacks already
    // queued can outlive it, which is why they carry a weak copy of alive_.
    setAttribute(Qt::WA_DeleteOnClose);
    // The clock must be filled in before the first now() below, which calls it without a check.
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
    // Both times start at the same instant, so a span measured from last_heard_ begins at the
    // window's opening even if nothing has been heard.
    t0_ = now();
    last_heard_ = t0_;
    connection_ = {STARTING, AMBER};

    setWindowTitle(q(std::string(WINDOW_TITLE) + (app_.empty() ? "" : " · " + app_)));
    resize(1180, 760);
    setMinimumSize(880, 560);
    setObjectName("meeting");
    // A QWidget subclass does not paint a style sheet background without this attribute. The
    // selector names the object, so the page colour does not spread to the child widgets.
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
    // body_, meeting_ and capture_ do not exist yet. The header's buttons may refer to them only
    // inside their click handlers, which run later.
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

    // Must come before build_cards, which fetches its three cards from body_. The stretch of 1
    // gives the cards the height left over by the header and the bars.
    body_ = new CardBody(deps_.settings, deps_.save_settings, this);
    col->addWidget(body_, 1);
    build_cards();

    // The session and the capture; the capture's chunks go straight to the session.
    auto self = this;
    // The callbacks below hold copies of the hand-over function and of this weak pointer, so they
    // read nothing from the window before knowing it exists. The raw self is used only after
    // alive.lock() succeeds.
    std::weak_ptr<int> alive = alive_;
    auto ui = deps_.ui_call;
    meeting_ = deps_.make_meeting(
        [ui, alive, self](const Json& ev) {
            // The event is captured by value because the reference need not last until the queued
            // function runs. The alive test belongs inside that function: the window may close
            // while it waits in the queue.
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
    // The filter is on unless the settings hold a real boolean false; no settings, a missing value
    // or one of another type leaves it on.
    bool filter = true;
    if (deps_.settings) {
        Json v = deps_.settings->get(NOISE_KEY);
        if (v.is_boolean()) filter = v.get<bool>();
    }
    // Held weakly so that the capture does not prolong the session's life; a chunk arriving after
    // the session is gone is dropped.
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
    // later fires once, so this schedules only the first tick.
    later(TICK_MS, [this] { tick(); });
    if (deps_.show) {
        show();
        // Raised and activated again shortly after showing; if the window is closed within those
        // 200 ms, the guard in later drops the call.
        later(200, [this] { bring_up(); });
    }
    // Comes last, so the widgets, meeting_ and capture_ are all in place before the start.
    start_thread();
}

MeetingWindow::~MeetingWindow() {
    // Reset before on_closed and before the members go, so a queued callback that runs during the
    // teardown already finds the window dead. The owner gets the pointer while destruction is
    // under way and must not keep it.
    alive_.reset();
    if (deps_.on_closed) deps_.on_closed(this);
}

double MeetingWindow::now() const {
    return deps_.time.now();
}

// Returns a copy taken under the lock; the state may have changed by the time the caller looks at
// it.
std::string MeetingWindow::state() const {
    std::lock_guard<std::mutex> g(shared_->lock);
    return shared_->state;
}

// Captures the shared block and not the window, so the probe keeps working after the window is
// deleted, and the lock allows calls from other threads.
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

// Without an id the returned function is empty, and calling it would throw, so callers test it
// first. Otherwise it keeps the session alive for as long as the function is held.
std::function<bool()> MeetingWindow::done_flag() const {
    if (meeting_->id().empty()) return {};
    std::shared_ptr<LiveMeeting> mt = meeting_;
    return [mt] { return mt->done(); };
}

// Runs fn once after ms, unless the window has gone by then. The guard matters most for a supplied
// timer, which knows nothing of the window; the Qt timer is also tied to it through its context
// object.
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

// Queues fn through ui_call and passes it the window, so fn need not capture this. The guard
// covers only the wait in the queue: post itself reads members, so the window must still exist
// when it is called.
void MeetingWindow::post(std::function<void(MeetingWindow&)> fn) {
    std::weak_ptr<int> alive = alive_;
    MeetingWindow* self = this;
    deps_.ui_call([alive, self, fn = std::move(fn)] {
        if (alive.lock()) fn(*self);
    });
}

void MeetingWindow::bring_up() {
    // show() alone would leave a minimized window minimized. Afterwards raise() puts it on top of
    // the stack and activateWindow() asks for the keyboard focus.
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
    // app_label_ is made only when there is an app name, so code using it must allow for a meeting
    // without one.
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
            // popup returns at once instead of waiting for a choice, so the menu cannot be deleted
            // here; it deletes itself on closing.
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
            // popup wants screen coordinates. With a button 30 px high the menu opens 34 px below
            // the button's top, a gap of 4.
            menu->popup(layout_->mapToGlobal(QPoint(0, layout_->height() + 4)));
        },
        std::string("Layout"));
    pause_ = icon_button(header, "pause", [this] { toggle_pause(); });
    // The button has only a picture and gets no fixed tip, so a screen reader needs this name.
    pause_->setAccessibleName("Pause");
    // A callable, since the text depends on the state when the pointer rests there: empty while
    // paused, "Pause" otherwise.
    new Tip(pause_, [this] { return std::string(paused() ? "" : "Pause"); });
    std::string end_text = "End meeting";
    // The width follows the measured label plus 28 px, so a text 80 px wide gives a button of 108.
    end_ = button(
        header, end_text, [this] { stop(); }, false, true, text_width(end_text, 12, true) + 28, 30);
    buttons_->addWidget(layout_);
    buttons_->addWidget(pause_);
    buttons_->addWidget(end_);
    row->addLayout(buttons_);
}

// Makes a new menu for each opening, so the tick shows the capture's present setting. Being a
// child of the window, each menu would otherwise stay until the window closes, hence the delete on
// close.
QMenu* MeetingWindow::mic_menu() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(F(13));
    // The 32 px left padding leaves room for the tick box, which spans 10 to 24 px, and a gap of 8
    // before the text.
    menu->setStyleSheet(QString("QMenu { background:%1; color:%2; border:none; padding:4px 0; }"
                                "QMenu::item { padding:7px 20px 7px 32px; min-width:120px; }"
                                "QMenu::indicator { width:14px; height:14px; left:10px; }"
                                "QMenu::item:selected { background:%3; }")
                            .arg(CARD, TEXT, CARD_HI));
    QAction* filter = menu->addAction("Noise filter");
    filter->setCheckable(true);
    // Set before the signal is connected, so showing the present state does not count as the
    // person switching the filter.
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
    // The handler only sends the question on; the reply reaches the view later through
    // AskView::answered.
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
    // The handler captures this and reads the button and transcript_ on the click, because neither
    // has been assigned while this call is being made. The notes' copy button below relies on the
    // same.
    copy_transcript_ = icon_button(
        tr_card, "copy", [this] { copy(copy_transcript_, transcript_->text()); },
        std::string("Copy the transcript"), 26, MUTED, false);
    tr_card->right()->addWidget(copy_transcript_);
    // The line id is empty when the clicked line has none, and is passed on as it is. The last
    // argument replaces the view's default text for an empty transcript.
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
    // The copy goes through notes_text, so the clipboard gets its result and not the view's stored
    // text directly.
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
}  // namespace ambrel::meetings
